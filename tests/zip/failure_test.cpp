// The failures of the ZIP library: the text of every reason, which the updater logs word for
// word, whether it counts as a bad archive, what a failure carries, and the reasons of damage
// that no fixture shows.
#include "zip/failure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "zip/extract.hpp"
#include "zip/reader.hpp"
#include "zip/zip_writer.hpp"

namespace {

using zip::MemberRef;
using zip::Reason;

// TEXT_ROWS spells this path out in each expected text, so changing it here means changing them
// all.
const std::string ARCHIVE = "game/update.zip";
// The index counts from zero. The name_not_utf8 row shows it: index 1 is reported as "member 2".
const MemberRef MEMBER{1, "dir/a.txt"};

// One reason with everything its failure must show. An empty `member` selects the throw_failure
// overload that takes neither member nor value. `value` is the detail some texts quote, such as
// "6.4" for the ZIP version or "93" for the method, and stays empty where the text has none.
struct TextRow {
  Reason reason;
  bool bad_archive;
  std::optional<MemberRef> member;
  std::string value;
  std::string text;  // what() in full
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextRow; otherwise a failing row prints as raw bytes.
void PrintTo(const TextRow& row, std::ostream* out) {
  *out << row.reason;
}

// Damage reads "<archive>: bad ZIP file: <words>", every other failure "<archive>: <words>".
const std::vector<TextRow> TEXT_ROWS = {
    {Reason::no_end_record, true, std::nullopt, "",
     "game/update.zip: bad ZIP file: no end-of-central-directory record"},
    {Reason::spans_disks, true, std::nullopt, "",
     "game/update.zip: bad ZIP file: archive spans several disks"},
    {Reason::zip64_end_record_before_start, true, std::nullopt, "",
     "game/update.zip: bad ZIP file: ZIP64 end record lies before the start of the file"},
    {Reason::central_directory_before_start, true, std::nullopt, "",
     "game/update.zip: bad ZIP file: central directory lies before the start of the file"},
    {Reason::central_directory_cut_short, true, std::nullopt, "",
     "game/update.zip: bad ZIP file: central directory is cut short"},
    {Reason::central_signature_bad, true, std::nullopt, "",
     "game/update.zip: bad ZIP file: bad signature in the central directory"},
    {Reason::extra_field_damaged, true, MEMBER, "",
     "game/update.zip: bad ZIP file: damaged extra field"},
    {Reason::zip64_extra_field_damaged, true, MEMBER, "",
     "game/update.zip: bad ZIP file: damaged ZIP64 extra field"},
    {Reason::local_header_missing, true, MEMBER, "",
     "game/update.zip: bad ZIP file: local header of \"dir/a.txt\" is missing"},
    {Reason::local_signature_bad, true, MEMBER, "",
     "game/update.zip: bad ZIP file: bad local header signature for \"dir/a.txt\""},
    {Reason::local_header_cut_short, true, MEMBER, "",
     "game/update.zip: bad ZIP file: local header of \"dir/a.txt\" is cut short"},
    {Reason::local_name_mismatch, true, MEMBER, "",
     "game/update.zip: bad ZIP file: local header of \"dir/a.txt\" holds a different name"},
    {Reason::overlapping_members, true, MEMBER, "",
     "game/update.zip: bad ZIP file: overlapping members: the data of \"dir/a.txt\" runs into "
     "the next member or the central directory"},
    {Reason::data_past_end, true, MEMBER, "",
     "game/update.zip: bad ZIP file: member \"dir/a.txt\": data runs past the end of the "
     "archive"},
    {Reason::data_longer_than_recorded, true, MEMBER, "",
     "game/update.zip: bad ZIP file: member \"dir/a.txt\": data is longer than its recorded "
     "size"},
    {Reason::data_shorter_than_recorded, true, MEMBER, "",
     "game/update.zip: bad ZIP file: member \"dir/a.txt\": data is shorter than its recorded "
     "size"},
    {Reason::stored_sizes_differ, true, MEMBER, "",
     "game/update.zip: bad ZIP file: member \"dir/a.txt\": stored sizes differ"},
    {Reason::crc_mismatch, true, MEMBER, "",
     "game/update.zip: bad ZIP file: member \"dir/a.txt\": CRC-32 mismatch"},
    {Reason::name_not_utf8, false, MemberRef{1, ""}, "",
     "game/update.zip: the name of member 2 is flagged as UTF-8 but is not valid UTF-8"},
    {Reason::version_unsupported, false, MEMBER, "6.4",
     "game/update.zip: member \"dir/a.txt\" needs ZIP version 6.4, above the supported 6.3"},
    {Reason::strong_encryption, false, MEMBER, "",
     "game/update.zip: member \"dir/a.txt\": strong encryption is not supported"},
    {Reason::encrypted, false, MEMBER, "",
     "game/update.zip: member \"dir/a.txt\": encrypted members are not supported"},
    {Reason::patch_data, false, MEMBER, "",
     "game/update.zip: member \"dir/a.txt\": compressed patch data is not supported"},
    {Reason::method_unsupported, false, MEMBER, "93",
     "game/update.zip: member \"dir/a.txt\": compression method 93 is not supported"},
    {Reason::data_undecodable, false, MEMBER, "Deflate",
     "game/update.zip: member \"dir/a.txt\": invalid Deflate data"},
    {Reason::data_ends_early, false, MEMBER, "",
     "game/update.zip: member \"dir/a.txt\": compressed data ends early"},
    {Reason::decoder_unavailable, false, MEMBER, "bzip2",
     "game/update.zip: member \"dir/a.txt\": cannot start the bzip2 decoder"},
    {Reason::lzma_properties_unsupported, false, MEMBER, "",
     "game/update.zip: member \"dir/a.txt\": unsupported LZMA properties"},
    {Reason::lzma_properties_invalid, false, MEMBER, "",
     "game/update.zip: member \"dir/a.txt\": invalid LZMA properties"},
};

class ReasonText : public testing::TestWithParam<TextRow> {};

// Throws each row's failure and catches it by its base class, so one handler serves both damage
// and the other failures, and the class actually thrown is examined inside it.
TEST_P(ReasonText, IsTheLoggedLineAndDecidesTheClass) {
  const TextRow& row = GetParam();
  try {
    if (row.member) {
      // `value` is passed even when empty, so rows whose text quotes no detail take this path too.
      zip::throw_failure(ARCHIVE, row.reason, *row.member, row.value);
    } else {
      zip::throw_failure(ARCHIVE, row.reason);
    }
  } catch (const zip::Failure& failure) {
    EXPECT_EQ(failure.what(), row.text);
    // The thrown class and is_damage() are compared with the same flag, so the two cannot drift
    // apart unnoticed for a listed reason.
    EXPECT_EQ(dynamic_cast<const zip::BadArchive*>(&failure) != nullptr, row.bad_archive);
    EXPECT_EQ(zip::is_damage(row.reason), row.bad_archive);
    EXPECT_EQ(failure.reason(), row.reason);
    // Compares optionals: a row without a member demands a failure that carries none, not one with
    // an empty name.
    EXPECT_EQ(failure.member(), row.member);
    // An error code tests false when its value is zero. None of these reasons comes from a system
    // call, so none may carry a platform error.
    EXPECT_FALSE(failure.code());
  }
}

INSTANTIATE_TEST_SUITE_P(, ReasonText, testing::ValuesIn(TEXT_ROWS),
                         [](const testing::TestParamInfo<TextRow>& row) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, so reason_id() has to yield such text and a reason
                           // can have only one row in TEXT_ROWS.
                           return std::string(zip::reason_id(row.param.reason));
                         });

TEST(FailureText, LeavesBracesInAMembersNameAsTheyAre) {
  try {
    // The name looks like placeholders and "x" is passed as the value. If the text were searched
    // for placeholders again after the name went in, the message would show "x" in place of
    // {value}.
    zip::throw_failure(ARCHIVE, Reason::crc_mismatch, MemberRef{0, "{value}{name}"}, "x");
  } catch (const zip::Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "game/update.zip: bad ZIP file: member \"{value}{name}\": CRC-32 mismatch");
  }
}

// A file-system failure keeps the platform's text naming the path, and its error.
TEST(FileSystemFailure, KeepsThePlatformsTextAndErrorAndNamesTheMember) {
  // what() of a system_error joins this path with the platform's message, which differs between
  // systems; the test therefore compares with refused.what() and not with a literal.
  const std::system_error refused(std::make_error_code(std::errc::no_space_on_device),
                                  "root/dir/a.txt");
  // Runs once with a member and once without. The cast gives both list elements one type, which
  // the loop needs to deduce its list.
  for (const MemberRef* member : {&MEMBER, static_cast<const MemberRef*>(nullptr)}) {
    try {
      // The BadArchive handler has to stand before the Failure handler: handlers are tried in
      // order, and the base class would catch both.
      zip::throw_file_system_failure(refused, member);
    } catch (const zip::BadArchive& failure) {
      ADD_FAILURE() << "taken for damage: " << failure.what();
    } catch (const zip::Failure& failure) {
      EXPECT_STREQ(failure.what(), refused.what());
      EXPECT_EQ(failure.reason(), Reason::file_system);
      EXPECT_EQ(failure.code(), std::errc::no_space_on_device);
      EXPECT_EQ(failure.member(), member ? std::optional(*member) : std::nullopt);
    }
  }
}

// Damage and undecodable data that no fixture shows, made by changing one field of a small
// archive (first.txt, then second.txt, both stored) and read from memory.
struct ByteRow {
  // `label` becomes the test's name, so it must be unique and alphanumeric. `archive` is a plain
  // function pointer, which a lambda without captures converts to; the bytes are thus built when
  // the test runs, not while the table is initialized.
  std::string label;
  std::string (*archive)();
  Reason reason;
  std::optional<MemberRef> member;
};

void PrintTo(const ByteRow& row, std::ostream* out) {
  *out << row.reason;
}

// Each name occurs first in its local header and last in the central directory, which
// second_local() and second_central() rely on.
std::string two_members(const std::string& second = "second") {
  return zip_test::zip_bytes({{"first.txt", "first"}, {"second.txt", second}});
}

// Sets the little-endian field of `size` bytes at `at` to `value`.
std::string patched(std::string bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  // Byte i takes bits 8*i and up, so 0xFFFF with size 4 writes FF FF 00 00. The field must lie
  // inside `bytes`, as nothing here extends the string, and `size` may be at most 8, the width of
  // `value`.
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::size_t second_central(const std::string& bytes) {
  // The last occurrence of the name is the one in the central directory, where 46 fixed bytes
  // precede it.
  return bytes.rfind("second.txt") - 46;
}

std::size_t second_local(const std::string& bytes) {
  // The first occurrence is the one in the local header, where 30 fixed bytes precede the name.
  return bytes.find("second.txt") - 30;
}

// Nothing but a ZIP64 locator and an empty end record; `disk` is the disk it names.
std::string lone_locator(std::uint32_t disk) {
  // The locator's 20 bytes start the file, so no ZIP64 end record fits before it. With disk 1 the
  // row still expects spans_disks, so the disk has to be checked before the room.
  std::string bytes = patched(std::string(20, '\0'), 0, 0x07064b50, 4);
  bytes = patched(bytes, 4, disk, 4);
  // The total number of disks is one, which leaves the disk at offset 4 as the only field that can
  // point elsewhere.
  bytes = patched(bytes, 16, 1, 4);
  return bytes + patched(std::string(22, '\0'), 0, 0x06054b50, 4);
}

// `data` as the LZMA data of second.txt: the writer stores it, the method field says LZMA.
std::string lzma_second(const std::string& data) {
  const std::string bytes = two_members(data);
  // Only the central record's method at offset 10 becomes 14, LZMA; the local header keeps the
  // stored method. The rows built on this need the reader to choose its decoder by the central
  // directory.
  return patched(bytes, second_central(bytes) + 10, 14, 2);
}

const MemberRef SECOND{1, "second.txt"};

const std::vector<ByteRow> BYTE_ROWS = {
    {"LocatorOnAnotherDisk", [] { return lone_locator(1); }, Reason::spans_disks, std::nullopt},
    {"LocatorWithoutRoom", [] { return lone_locator(0); }, Reason::zip64_end_record_before_start,
     std::nullopt},
    {"DirectoryLargerThanTheFile",
     [] {
       const std::string bytes = two_members();
       // The end record is the last 22 bytes, with the directory's size at offset 12. A size of
       // 65535 exceeds the whole archive, so counting back from the end record lands before byte
       // 0.
       return patched(bytes, bytes.size() - 22 + 12, 0xFFFF, 4);
     },
     Reason::central_directory_before_start, std::nullopt},
    {"LocalHeaderPastTheEnd",
     [] {
       const std::string bytes = two_members();
       // Offset 42 holds the local header's position. 0x7FFFFFFF is far past the end, yet not
       // 0xFFFFFFFF, which would refer to a ZIP64 extra field.
       return patched(bytes, second_central(bytes) + 42, 0x7FFFFFFF, 4);
     },
     Reason::local_header_missing, SECOND},
    {"LocalNamePastTheEnd",
     [] {
       const std::string bytes = two_members();
       // Offset 26 of the local header is the name's length. The header's fixed part stays whole,
       // but a name of 65535 bytes runs past the end.
       return patched(bytes, second_local(bytes) + 26, 0xFFFF, 2);
     },
     Reason::local_header_cut_short, SECOND},
    {"StoredSizesDiffer",
     [] {
       const std::string bytes = two_members();
       // Offset 20 is the compressed size. It becomes 5 while the uncompressed size stays 6, the
       // length of "second"; stored data needs both equal.
       return patched(bytes, second_central(bytes) + 20, 5, 4);
     },
     Reason::stored_sizes_differ, SECOND},
    {"LzmaPropertiesOfAnotherSize", [] { return lzma_second("0123456789abcdef"); },
     Reason::lzma_properties_unsupported, SECOND},
    {"LzmaDataInvalid",
     [] {
       // A valid header and properties; the range coder's first byte must be zero.
       return lzma_second(std::string("\x09\x04\x05\x00\x5d\x00\x00\x10\x00", 9) + "\xff\xff");
     },
     Reason::data_undecodable, SECOND},
};

class ReaderFailure : public testing::TestWithParam<ByteRow> {};

TEST_P(ReaderFailure, HasItsReason) {
  // The span below only views these bytes, so the string has to live until the reader is done.
  const std::string bytes = GetParam().archive();
  try {
    zip::read_archive_in_memory(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    // Reached only if the reader accepts the damaged archive; without this line such a row would
    // pass silently.
    ADD_FAILURE() << "no failure";
  } catch (const zip::Failure& failure) {
    // The message is printed on a mismatch, since it tells which check fired instead of the
    // expected one.
    EXPECT_EQ(failure.reason(), GetParam().reason) << failure.what();
    EXPECT_EQ(failure.member(), GetParam().member);
  }
}

INSTANTIATE_TEST_SUITE_P(, ReaderFailure, testing::ValuesIn(BYTE_ROWS),
                         [](const testing::TestParamInfo<ByteRow>& row) {
                           return row.param.label;
                         });

}  // namespace
