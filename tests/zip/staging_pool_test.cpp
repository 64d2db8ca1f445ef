// How the worker pool cuts the member list into batches, the runs of members that one worker
// decodes and hands over at once, and which batches count as small members, decoded by one worker
// at a time; that the batches taken hand over every member once, in order, and that a pool
// stopped early leaves no pending file. Whether the extraction's outcome holds whatever the
// batches is the parallel extraction's tests' concern.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_cwd.hpp"
#include "zip/archive_source.hpp"
#include "zip/pending_file.hpp"
#include "zip/reader.hpp"
#include "zip/staging_pool.hpp"
#include "zip/zip_writer.hpp"

namespace {

using zip::StagingPool;

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t HUGE_SIZE = std::numeric_limits<std::uint64_t>::max();

// Members whose data decodes to `sizes`; their data as stored is tiny, as with text or zeros,
// so that only the decoded size can tell them apart.
std::vector<zip::ArchiveMember> members_of(const std::vector<std::uint64_t>& sizes) {
  std::vector<zip::ArchiveMember> members(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    members[i].entry.uncompressed_size = sizes[i];
    members[i].entry.compressed_size = 100;
  }
  return members;
}

// The batch sizes, in order, that cover the whole list.
std::vector<std::size_t> batches(const std::vector<zip::ArchiveMember>& members) {
  std::vector<std::size_t> sizes;
  for (std::size_t first = 0; first < members.size();) {
    sizes.push_back(StagingPool::batch_size(members, first));
    first += sizes.back();
  }
  return sizes;
}

struct BatchCase {
  const char* name;
  std::vector<std::uint64_t> sizes;
  std::vector<std::size_t> expected;
};

TEST(StagingPoolBatches, CutTheMembersByDecodedBytesAndCount) {
  const std::vector<std::uint64_t> hundred_small(100, 500);
  const BatchCase cases[] = {
      {"one member", {10}, {1}},
      {"small members up to the count", hundred_small, {64, 36}},
      {"exactly the byte budget", {32 * KIB, 32 * KIB, 1}, {2, 1}},
      {"one byte over the budget", {32 * KIB, 32 * KIB + 1, 1}, {1, 2}},
      {"a large member alone", {100, 5000 * KIB, 100, 100}, {1, 1, 2}},
      {"a member past the budget after small ones", {100, 100, 70 * KIB}, {2, 1}},
      {"empty members count toward the count only", std::vector<std::uint64_t>(65, 0), {64, 1}},
      {"sizes near the limit of the type", {HUGE_SIZE, HUGE_SIZE, 1, HUGE_SIZE - 1}, {1, 1, 1, 1}},
  };
  for (const BatchCase& row : cases) {
    EXPECT_EQ(batches(members_of(row.sizes)), row.expected) << row.name;
  }
}

struct SmallCase {
  const char* name;
  std::vector<std::uint64_t> sizes;
  bool small;
};

TEST(StagingPoolBatches, SmallWhereTheMembersAverageUnderTheThreshold) {
  constexpr std::uint64_t LIMIT = StagingPool::SMALL_MEMBER_BYTES;
  const SmallCase cases[] = {
      {"one small member", {LIMIT - 1}, true},
      {"one member at the limit", {LIMIT}, false},
      {"small members", std::vector<std::uint64_t>(64, 500), true},
      {"one larger member among small ones", {100, 100, LIMIT * 2}, true},
      {"a larger member tipping the average", {100, 100, LIMIT * 3}, false},
      {"a huge member", {100, HUGE_SIZE}, false},
  };
  for (const SmallCase& row : cases) {
    const std::vector<zip::ArchiveMember> members = members_of(row.sizes);
    EXPECT_EQ(StagingPool::holds_small_members(members, 0, members.size()), row.small) << row.name;
  }
}

// Once abandoned (the archive's check failed), a worker drops the member it is decoding at its
// next block and reads no further member: what it hands over is not staged, and no pending file
// is left.
TEST(StagingPoolAbandon, DropsTheMemberBeingDecodedAndReadsNoOther) {
  const test_support::TempDir dir;
  const std::filesystem::path archive = dir.path() / "update.zip";
  // Eight blocks of the decoder's buffer, then small members.
  zip_test::write_zip(archive,
                      {{"large.bin", std::string(8 * zip::MemberDecoder::BUFFER_SIZE, 'a')},
                       {"b.txt", "b"},
                       {"c.txt", "c"}});
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
  const std::vector<zip::ArchiveMember> members = zip::read_members(source);
  const std::filesystem::path pending = dir.path() / "pending";
  std::filesystem::create_directory(pending);

  // Asked once before each member and once per block: abandoned at the large member's second
  // block.
  std::atomic<int> asked{0};
  zip::FileSystemStore store;
  StagingPool pool(source, members, 0, store, pending, 1, 1, zip::Flush::none,
                   [&asked] { return ++asked > 2; });
  for (std::size_t first = 0; first < members.size();) {
    const zip::StagedBatch batch = pool.take();
    ASSERT_EQ(batch.first, first);
    for (const zip::StagedMember& staged : batch.members) {
      EXPECT_EQ(staged.file, nullptr) << "member " << first;
      EXPECT_FALSE(staged.header_checked) << "member " << first;
    }
    first = batch.end;
  }
  EXPECT_TRUE(std::filesystem::is_empty(pending));
  EXPECT_EQ(asked.load(), 3 + 2) << "a member read after the pool was abandoned";
}

// A directory member among the sizes of stopping cases.
constexpr std::size_t DIRECTORY = std::numeric_limits<std::size_t>::max();

// The data of member `index`, of `size` bytes: it begins with the index, so that members of one
// size tell apart.
std::string member_data(std::size_t index, std::size_t size) {
  std::string data(size, static_cast<char>('a' + index % 26));
  const std::string tag = std::to_string(index) + ":";
  data.replace(0, std::min(size, tag.size()), tag, 0, std::min(size, tag.size()));
  return data;
}

std::string member_name(std::size_t index, std::size_t size) {
  return size == DIRECTORY ? "d" + std::to_string(index) + "/" : "m" + std::to_string(index);
}

void write_members(const std::filesystem::path& archive, const std::vector<std::size_t>& sizes) {
  std::vector<zip_test::Member> members;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    members.push_back({member_name(i, sizes[i]),
                       sizes[i] == DIRECTORY ? std::string() : member_data(i, sizes[i])});
  }
  zip_test::write_zip(archive, members);
}

std::size_t pending_files_in(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(directory)) {
    if (zip::is_pending_file_name(entry.path().filename().native())) ++count;
  }
  return count;
}

// Checks that `staged` is member `index`, staged whole, by committing its pending file into
// `out` as the committing thread would and reading it back.
void expect_staged(const zip::ArchiveSource& source, const zip::ArchiveMember& member,
                   std::size_t index, std::size_t size, zip::StagedMember& staged,
                   const std::filesystem::path& out) {
  if (size == DIRECTORY) {
    EXPECT_TRUE(staged.header_checked) << "member " << index;
    EXPECT_EQ(staged.file, nullptr) << "member " << index;
    return;
  }
  ASSERT_NE(staged.file, nullptr) << "member " << index;
  EXPECT_EQ(staged.data.offset, zip::open_member(source, member).offset) << "member " << index;
  const std::filesystem::path target = out / std::to_string(index);
  staged.file->commit(target, std::nullopt);
  EXPECT_EQ(test_support::read_all(target), member_data(index, size)) << "member " << index;
}

struct StopCase {
  const char* name;
  std::vector<std::size_t> sizes;
};

std::vector<std::size_t> sizes_with_one_at(std::size_t count, std::size_t size, std::size_t index,
                                           std::size_t other) {
  std::vector<std::size_t> sizes(count, size);
  sizes[index] = other;
  return sizes;
}

// Takes the batches that cover the first `stop` members (all of them, or none), then stops the
// pool: the batches begin each where the one before ended and hold every member they claim, in
// order, and the pool leaves no pending file of the members it decoded ahead. Also with one
// worker held back until the first batch is taken (for ever where none is): the others deliver
// all the same, and the stop ends the held one too.
TEST(StagingPoolBatches, TakenInOrderWithEveryMemberOnceAndNoPendingFileLeftAtTheStop) {
  constexpr std::size_t LARGE = 80 << 10;  // over the byte budget: a batch of its own
  const std::size_t huge = 3 * zip::MemberDecoder::BUFFER_SIZE + 1;
  const StopCase cases[] = {
      {"all tiny", std::vector<std::size_t>(150, 100)},
      {"all large", std::vector<std::size_t>(6, LARGE)},
      {"mixed", {10, 5 << 10, LARGE, 0, DIRECTORY, 30 << 10, 100, LARGE, 0, 3 << 10, 100, 100}},
      {"one huge among tiny", sizes_with_one_at(81, 100, 40, huge)},
      {"empty members", std::vector<std::size_t>(100, 0)},
  };
  for (const StopCase& row : cases) {
    const test_support::TempDir dir;
    const std::filesystem::path archive = dir.path() / "update.zip";
    write_members(archive, row.sizes);
    const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
    const std::vector<zip::ArchiveMember> members = zip::read_members(source);
    const std::size_t count = members.size();
    ASSERT_EQ(count, row.sizes.size()) << row.name;
    for (const unsigned workers : {1U, 2U, 8U}) {
      for (const std::size_t stop : {std::size_t{0}, std::size_t{1}, count / 2, count}) {
        for (const bool hold : {false, true}) {
          SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(workers) +
                       " workers, stopped after " + std::to_string(stop) + " members" +
                       (hold ? ", one held" : ""));
          const std::filesystem::path pending =
              dir.path() / ("pending-" + std::to_string(workers) + "-" + std::to_string(stop) +
                            (hold ? "-held" : ""));
          const std::filesystem::path out = pending / "out";
          std::filesystem::create_directories(out);
          {
            zip::FileSystemStore store;
            std::atomic<bool> held{hold};
            StagingPool pool(source, members, 0, store, pending, 1, workers, zip::Flush::none, {},
                             [&held] { return held.load(); });
            for (std::size_t next = 0; next < stop;) {
              zip::StagedBatch batch = pool.take();
              held = false;
              ASSERT_EQ(batch.first, next);
              ASSERT_EQ(batch.end, batch.first + StagingPool::batch_size(members, batch.first));
              ASSERT_EQ(batch.members.size(), batch.end - batch.first);
              EXPECT_TRUE(batch.complete());
              for (std::size_t i = 0; i < batch.members.size(); ++i) {
                const std::size_t index = batch.first + i;
                expect_staged(source, members[index], index, row.sizes[index], batch.members[i],
                              out);
              }
              next = batch.end;
            }
          }
          EXPECT_EQ(pending_files_in(pending), 0U);
        }
      }
    }
  }
}

}  // namespace
