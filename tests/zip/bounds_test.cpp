// The work that an archive can cause before its check (in the updater, its signature) fails is
// bounded by what the archive holds and what the disk has room for, not by what it claims: the
// central directory is read a part at a time within the file, members whose data overlap are
// refused, and members that declare more than the root's file system has room for are refused
// before any is decoded. Where the check fails, its failure still wins.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/extract.hpp"
#include "zip/free_space.hpp"
#include "zip/planned_store.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Tree;
using zip::MemberRef;
using zip::Reason;

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * KIB;
constexpr std::uint64_t GIB = MIB * KIB;
constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();

void put(std::string& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

std::uint32_t crc_of(const std::string& data) {
  return zip::crc32(0, std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// The local header of the stored member `name` followed by its name and `data`. Where
// `missing_extra` is set, the header claims an extra field of that many bytes that is not there.
std::string local_entry(const std::string& name, const std::string& data,
                        std::uint16_t missing_extra = 0) {
  std::string out;
  put(out, 0x04034b50, 4);
  put(out, 20, 2);  // version needed
  put(out, 0, 2);   // flags
  put(out, 0, 2);   // stored
  put(out, 0, 4);   // time and date
  put(out, crc_of(data), 4);
  put(out, data.size(), 4);
  put(out, data.size(), 4);
  put(out, name.size(), 2);
  put(out, missing_extra, 2);
  return out + name + data;
}

// A central record: a stored member whose local header is at `offset`.
struct Record {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint32_t crc = 0;
};

Record record_of(const std::string& name, const std::string& data, std::uint64_t offset) {
  return {name, offset, data.size(), data.size(), crc_of(data)};
}

// `body` followed by a central directory of `records` and its end record. A size of 2^32 - 1 or
// more goes into a ZIP64 field.
std::string archive_of(const std::string& body, const std::vector<Record>& records) {
  std::string central;
  for (const Record& record : records) {
    const bool zip64_compressed = record.compressed >= 0xFFFFFFFFU;
    const bool zip64 = record.uncompressed >= 0xFFFFFFFFU || zip64_compressed;
    put(central, 0x02014b50, 4);
    put(central, 0x031E, 2);  // made by Unix
    put(central, zip64 ? 45 : 20, 2);
    put(central, 0, 2);  // flags
    put(central, 0, 2);  // stored
    put(central, 0, 4);  // time and date
    put(central, record.crc, 4);
    put(central, zip64_compressed ? 0xFFFFFFFFU : record.compressed, 4);
    put(central, zip64 ? 0xFFFFFFFFU : record.uncompressed, 4);
    put(central, record.name.size(), 2);
    put(central, !zip64 ? 0 : zip64_compressed ? 20 : 12, 2);  // extra field
    put(central, 0, 2);               // comment
    put(central, 0, 2);               // disk
    put(central, 0, 2);               // internal attributes
    put(central, 0, 4);               // external attributes
    put(central, record.offset, 4);
    central += record.name;
    if (zip64) {
      put(central, 0x0001, 2);
      put(central, zip64_compressed ? 16 : 8, 2);
      put(central, record.uncompressed, 8);
      if (zip64_compressed) put(central, record.compressed, 8);
    }
  }
  std::string out = body + central;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // disks
  put(out, records.size(), 2);
  put(out, records.size(), 2);
  put(out, central.size(), 4);
  put(out, body.size(), 4);
  put(out, 0, 2);  // comment
  return out;
}

struct Caught {
  std::optional<zip::Failure> failure;
  bool bad_archive = false;
};

Caught caught_from(const std::function<void()>& run) {
  try {
    run();
  } catch (const zip::BadArchive& failure) {
    return {failure, true};
  } catch (const zip::Failure& failure) {
    return {failure, false};
  }
  return {};
}

// ---- The central directory's claim ----

// The peak of this process's resident memory from the moment it is made, over what it used then,
// where Linux tells it (it resets the peak to the current use); nothing elsewhere.
class MemoryPeak {
 public:
  MemoryPeak() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (reset) start_ = status_kib("VmRSS:");
  }
  std::optional<std::uint64_t> growth() const {
    const std::optional<std::uint64_t> peak = status_kib("VmHWM:");
    if (!start_ || !peak) return std::nullopt;
    return *peak > *start_ ? (*peak - *start_) * KIB : 0;
  }

 private:
  static std::optional<std::uint64_t> status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> start_;
};

// A file of `claim` zeros (sparse where the file system allows), then a ZIP64 end record, its
// locator and the end record, which say that the zeros are the central directory.
void write_zero_directory(const fs::path& archive, std::uint64_t claim) {
  { std::ofstream create(archive, std::ios::binary); }
  fs::resize_file(archive, claim);
  std::string records;
  put(records, 0x06064b50, 4);
  put(records, 44, 8);  // the size of the rest of the record
  put(records, 45, 2);
  put(records, 45, 2);
  put(records, 0, 8);  // disks
  put(records, 1, 8);
  put(records, 1, 8);
  put(records, claim, 8);  // the directory's size
  put(records, 0, 8);      // and offset
  put(records, 0x07064b50, 4);
  put(records, 0, 4);
  put(records, claim, 8);  // the ZIP64 end record's offset
  put(records, 1, 4);
  put(records, 0x06054b50, 4);
  put(records, 0, 4);
  put(records, 0xFFFF, 2);
  put(records, 0xFFFF, 2);
  put(records, 0xFFFFFFFFU, 4);
  put(records, 0xFFFFFFFFU, 4);
  put(records, 0, 2);
  std::ofstream out(archive, std::ios::binary | std::ios::app);
  out << records;
}

// The hostile tester's archive: 4 GiB of nothing that the end records call the directory. It
// fails at the first record, having read a part of it, not the 4 GiB.
TEST(DirectoryClaim, ADirectoryOfZerosAsLargeAsTheFileFailsAtItsFirstRecordInLittleMemory) {
  const test_support::TempDir dir;
  const fs::path archive = dir.path() / "update.zip";
  write_zero_directory(archive, 4 * GIB + 64 * KIB);
  fs::create_directory(dir.path() / "root");

  const MemoryPeak peak;
  const Caught caught = caught_from([&] { zip::extract_archive(archive, dir.path() / "root"); });
  const std::optional<std::uint64_t> growth = peak.growth();

  ASSERT_TRUE(caught.failure);
  EXPECT_TRUE(caught.bad_archive);
  EXPECT_EQ(caught.failure->reason(), Reason::central_signature_bad) << caught.failure->what();
  if (growth) {
    EXPECT_LT(*growth, 16 * MIB) << "the directory was held whole";
    std::cout << "[ figures  ] resident memory grew by " << *growth / KIB << " KiB" << std::endl;
  }
}

// ---- Overlapping members ----

const std::string PAYLOAD = "the member's data, which overlapping members would write again\n";

struct OverlapRow {
  const char* label;
  std::string (*archive)();
  MemberRef member;
  Tree tree;  // what stands in the root afterwards
};

void PrintTo(const OverlapRow& row, std::ostream* out) {
  *out << row.label;
}

// Three members of one name over one local header: the many-copies bomb in small.
std::string same_offset() {
  return archive_of(local_entry("same.bin", PAYLOAD),
                    {record_of("same.bin", PAYLOAD, 0), record_of("same.bin", PAYLOAD, 0),
                     record_of("same.bin", PAYLOAD, 0)});
}

// A member whose stored data quotes the next member's header and data, CRC-32 and all: the
// one compressed stream that the bomb's members each decode.
std::string quoted() {
  const std::string inner = local_entry("b.bin", PAYLOAD);
  return archive_of(local_entry("a.bin", inner),
                    {record_of("a.bin", inner, 0), record_of("b.bin", PAYLOAD, 30 + 5)});
}

// A local header claiming an extra field that is not there, which moves its data over the next
// member's header: only the local header shows it.
std::string extra_over_next() {
  const std::string first = local_entry("first.txt", "first");
  const std::string a = local_entry("a.bin", PAYLOAD, 8);
  return archive_of(first + a + local_entry("b.bin", PAYLOAD),
                    {record_of("first.txt", "first", 0), record_of("a.bin", PAYLOAD, first.size()),
                     record_of("b.bin", PAYLOAD, first.size() + a.size())});
}

// The last member's compressed size reaches into the central directory.
std::string into_directory() {
  const std::string first = local_entry("first.txt", "first");
  Record last = record_of("b.bin", PAYLOAD, first.size());
  last.compressed += 10;
  return archive_of(first + local_entry("b.bin", PAYLOAD),
                    {record_of("first.txt", "first", 0), last});
}

// What the directory shows fails before anything is written; what only a local header shows
// fails at that member, after those before it.
const OverlapRow OVERLAP_ROWS[] = {
    {"MembersAtOneOffset", same_offset, {0, "same.bin"}, {}},
    {"DataQuotingTheNextMember", quoted, {0, "a.bin"}, {}},
    {"LocalExtraFieldMovingDataOverTheNext",
     extra_over_next,
     {1, "a.bin"},
     {{"first.txt", "file:first"}}},
    {"LastMemberRunningIntoTheDirectory",
     into_directory,
     {1, "b.bin"},
     {{"first.txt", "file:first"}}},
};

class OverlappingMembers : public testing::TestWithParam<OverlapRow> {
 protected:
  OverlappingMembers() { fs::create_directory(root_); }
  test_support::TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  fs::path archive_ = dir_.path() / "update.zip";
};

TEST_P(OverlappingMembers, AreABadArchiveNamingTheFirstThatOverlaps) {
  const OverlapRow& row = GetParam();
  test_support::write_all(archive_, row.archive());
  for (const unsigned workers : {0U, 4U}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    fs::remove_all(root_);
    fs::create_directory(root_);
    zip::ExtractOptions options;
    options.workers = workers;
    const Caught caught = caught_from([&] { zip::extract_archive(archive_, root_, options); });
    ASSERT_TRUE(caught.failure);
    EXPECT_TRUE(caught.bad_archive);
    EXPECT_EQ(caught.failure->reason(), Reason::overlapping_members) << caught.failure->what();
    EXPECT_EQ(caught.failure->member(), row.member);
    EXPECT_EQ(test_support::tree_of(root_), row.tree);
  }
}

INSTANTIATE_TEST_SUITE_P(, OverlappingMembers, testing::ValuesIn(OVERLAP_ROWS),
                         [](const testing::TestParamInfo<OverlapRow>& row) {
                           return std::string(row.param.label);
                         });

// Layouts that honest writers make stay whole: empty members back to back, a directory member,
// data that ends where the directory begins, and a stub in front of the archive, which shifts
// every offset.
TEST(MemberLayout, HonestTightLayoutsAreNoOverlap) {
  const test_support::TempDir dir;
  const std::string archive = zip_test::zip_bytes(
      {{"d/", ""}, {"d/empty", ""}, {"d/also-empty", ""}, {"d/last.txt", "last"}});
  for (const std::string& stub : {std::string(), std::string("MZ self-extractor stub\n")}) {
    SCOPED_TRACE(stub.empty() ? "no stub" : "stub");
    const fs::path root = dir.path() / (stub.empty() ? "plain" : "stub");
    fs::create_directory(root);
    test_support::write_all(dir.path() / "update.zip", stub + archive);
    zip::extract_archive(dir.path() / "update.zip", root);
    EXPECT_EQ(test_support::tree_of(root), (Tree{{"d", "dir"},
                                                 {"d/empty", "file:"},
                                                 {"d/also-empty", "file:"},
                                                 {"d/last.txt", "file:last"}}));
  }
}

// ---- Free space ----

struct ShortfallRow {
  std::uint64_t need;
  std::uint64_t available;
  std::optional<std::string> words;
};

TEST(SpaceShortfall, NamesWhatIsNeededAndWhatIsFreeWhereTheMembersDoNotFit) {
  const ShortfallRow rows[] = {
      {0, 0, std::nullopt},
      {100, 100, std::nullopt},
      {MOST, MOST, std::nullopt},
      {101, 100, "the archive needs 101 bytes, 100 bytes are free"},
      {5 * GIB + 400 * MIB, 600 * MIB, "the archive needs 5.4 GiB, 600 MiB are free"},
      {2 * KIB, 1023, "the archive needs 2.0 KiB, 1023 bytes are free"},
      {12 * MIB + MIB / 2, 9 * MIB, "the archive needs 13 MiB, 9.0 MiB are free"},
      // Figures that round alike are given exactly.
      {MIB + 1, MIB, "the archive needs 1048577 bytes, 1048576 bytes are free"},
      {MOST, 80 * GIB, "the archive needs 16 EiB, 80 GiB are free"},
  };
  for (const ShortfallRow& row : rows) {
    EXPECT_EQ(zip::space_shortfall(row.need, row.available), row.words)
        << row.need << " needed, " << row.available << " free";
  }
}

std::vector<zip::ArchiveMember> members_of(
    const std::vector<std::pair<std::string, std::uint64_t>>& sizes) {
  std::vector<zip::ArchiveMember> members;
  for (const auto& [name, size] : sizes) {
    zip::ArchiveMember member;
    member.index = members.size();
    member.name = name;
    member.entry.uncompressed_size = size;
    members.push_back(member);
  }
  return members;
}

TEST(DeclaredSize, AddsTheFileMembersWithoutWrappingAround) {
  const std::uint64_t huge = std::uint64_t{1} << 62;
  EXPECT_EQ(zip::declared_size({}), 0U);
  EXPECT_EQ(zip::declared_size(members_of({{"a", 10}, {"d/", 1000}, {"d/b", 20}})), 30U);
  EXPECT_EQ(zip::declared_size(members_of({{"a", huge}, {"b", huge}, {"c", huge}})), 3 * huge);
  EXPECT_EQ(zip::declared_size(
                members_of({{"a", huge}, {"b", huge}, {"c", huge}, {"d", huge}, {"e", 1}})),
            MOST);
  EXPECT_EQ(zip::declared_size(members_of({{"a", MOST}, {"b", MOST}})), MOST);
}

// A small archive whose two large members declare 2^62 bytes each: more than any disk holds.
std::string declares_too_much() {
  const std::string readme = local_entry("readme.txt", "read me");
  const std::string one = local_entry("huge/one.bin", "x");
  std::vector<Record> records = {record_of("readme.txt", "read me", 0),
                                 record_of("huge/one.bin", "x", readme.size()),
                                 record_of("huge/two.bin", "x", readme.size() + one.size())};
  records[1].uncompressed = records[2].uncompressed = std::uint64_t{1} << 62;
  return archive_of(readme + one + local_entry("huge/two.bin", "x"), records);
}

// Refused as the file system refuses a write that does not fit, naming the root and the two
// figures, before anything is written; the dry run gives the same text.
TEST(FreeSpace, MembersDeclaringMoreThanTheRootHoldsAreRefusedBeforeAnyIsWritten) {
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  const fs::path archive = dir.path() / "update.zip";
  test_support::write_all(archive, declares_too_much());
  const std::string prefix = platform::to_utf8(root) + " (the archive needs 8.0 EiB, ";
  const std::string suffix = " are free): No space left on device";

  const Caught caught = caught_from([&] { zip::extract_archive(archive, root); });
  ASSERT_TRUE(caught.failure);
  const std::string text = caught.failure->what();
  EXPECT_EQ(caught.failure->reason(), Reason::file_system) << text;
  EXPECT_EQ(caught.failure->code(), std::errc::no_space_on_device) << text;
  EXPECT_EQ(caught.failure->member(), std::nullopt);
  EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << text;
  EXPECT_EQ(test_support::tree_of(root), Tree{});

  zip::PlannedStore plan(root, false);
  zip::ExtractOptions options;
  options.store = &plan;
  const Caught planned = caught_from([&] { zip::extract_archive(archive, root, options); });
  ASSERT_TRUE(planned.failure);
  EXPECT_EQ(planned.failure->reason(), Reason::file_system);
  const std::string planned_text = planned.failure->what();
  EXPECT_TRUE(planned_text.starts_with(prefix) && planned_text.ends_with(suffix)) << planned_text;
}

// A member whose recorded data runs past the end of the file is damage, told before its sizes
// are taken for the room it needs: else a damaged archive reads as a full disk.
TEST(FreeSpace, DataRecordedPastTheEndIsADamagedArchiveBeforeTheRoomIsCompared) {
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  const fs::path archive = dir.path() / "update.zip";
  const std::string readme = local_entry("readme.txt", "read me");
  std::vector<Record> records = {record_of("readme.txt", "read me", 0),
                                 record_of("huge/one.bin", "x", readme.size())};
  records[1].compressed = records[1].uncompressed = std::uint64_t{1} << 62;
  test_support::write_all(archive, archive_of(readme + local_entry("huge/one.bin", "x"), records));

  for (const bool planned : {false, true}) {
    SCOPED_TRACE(planned ? "dry run" : "extraction");
    zip::PlannedStore plan(root, false);
    zip::ExtractOptions options;
    if (planned) options.store = &plan;
    const Caught caught = caught_from([&] { zip::extract_archive(archive, root, options); });
    ASSERT_TRUE(caught.failure);
    EXPECT_TRUE(caught.bad_archive) << caught.failure->what();
    EXPECT_EQ(caught.failure->reason(), Reason::data_past_end) << caught.failure->what();
    EXPECT_EQ(test_support::tree_of(root), Tree{});
  }
}

// ---- Behind the archive's check ----

// A failed check explains whatever else failed, these bounds included; where it passes, the
// bound's failure is what the extraction throws.
struct BehindCheckRow {
  const char* label;
  std::string (*archive)();
  Reason reason;
};

void PrintTo(const BehindCheckRow& row, std::ostream* out) {
  *out << row.label;
}

class BoundsBehindTheCheck : public testing::TestWithParam<BehindCheckRow> {};

TEST_P(BoundsBehindTheCheck, ShowWhereTheCheckPassesAndGiveWayWhereItFails) {
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  const fs::path archive = dir.path() / "update.zip";
  test_support::write_all(archive, GetParam().archive());
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes ? "passing check" : "failing check");
    zip::ExtractOptions options;
    // A check that passes has read every byte, as the extraction requires of one.
    options.check_archive = [passes](const zip::ArchiveSource& source) {
      if (!passes) throw std::runtime_error("refused");
      std::vector<unsigned char> bytes(static_cast<std::size_t>(source.size()));
      source.read_at(0, bytes);
    };
    try {
      zip::extract_archive(archive, root, options);
      ADD_FAILURE() << "no failure";
    } catch (const zip::Failure& failure) {
      EXPECT_TRUE(passes) << "the check's failure is hidden behind: " << failure.what();
      EXPECT_EQ(failure.reason(), GetParam().reason) << failure.what();
    } catch (const std::runtime_error& failure) {
      EXPECT_FALSE(passes) << "the bound is hidden behind: " << failure.what();
      EXPECT_STREQ(failure.what(), "refused");
    }
    EXPECT_EQ(test_support::tree_of(root), Tree{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    , BoundsBehindTheCheck,
    testing::Values(BehindCheckRow{"Overlap", same_offset, Reason::overlapping_members},
                    BehindCheckRow{"FreeSpace", declares_too_much, Reason::file_system}),
    [](const testing::TestParamInfo<BehindCheckRow>& row) { return std::string(row.param.label); });

}  // namespace
