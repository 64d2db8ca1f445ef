/*
 * Builds the records that surround member data in a ZIP archive, as strings for the caller to
 * write. local_header goes before a member's data, central_record repeats the member together with
 * that header's offset, and end_records closes the archive from the count, offset and size of the
 * central records. Fields are appended in order through the put helpers, and a value that reaches
 * its field's maximum moves to a wider ZIP64 field, leaving the maximum behind as a marker.
 */
#include "pack/zip_records.hpp"

#include <algorithm>
#include <limits>

#include "zip/format.hpp"

namespace pack {

namespace {

using zip::CENTRAL_SIGNATURE;
using zip::END_SIGNATURE;
using zip::FLAG_UTF8_NAME;
using zip::LOCAL_SIGNATURE;
using zip::ZIP64_END_SIGNATURE;
using zip::ZIP64_EXTRA_ID;
using zip::ZIP64_LOCATOR_SIGNATURE;
// Versions needed: 1.0 stored, 2.0 Deflate and directories, 4.5 ZIP64.
constexpr std::uint16_t VERSION_STORED = 10;
constexpr std::uint16_t VERSION_DEFLATE = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
// Made by Unix (3), so that readers take the high half of the external attributes as a mode.
constexpr std::uint16_t MADE_BY = (3U << 8) | VERSION_ZIP64;
constexpr std::uint32_t MODE_DIRECTORY = 0040755;
constexpr std::uint32_t MODE_FILE = 0100644;
constexpr std::uint32_t MODE_PROGRAM = 0100755;
constexpr std::uint32_t DOS_DIRECTORY = 0x10;
constexpr std::uint32_t MAX_32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t MAX_16 = std::numeric_limits<std::uint16_t>::max();

// Low byte first, whatever the host's byte order. Bits above the low 16 are dropped, so a value
// has to fit beforehand.
void put16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & MAX_32);
  put32(out, value >> 32);
}

// The maximum itself counts as too large, since in a 32-bit field it means that the value is in
// ZIP64's: 4294967294 stays, 4294967295 moves.
bool over_32(std::uint64_t value) {
  return value >= MAX_32;
}

std::uint16_t version_needed(const MemberRecord& member, bool zip64) {
  if (zip64) return VERSION_ZIP64;
  return member.method == METHOD_DEFLATE || member.directory ? VERSION_DEFLATE : VERSION_STORED;
}

// A program gives 0100755 << 16, which is 0x81ED0000; a directory gives 0x41ED0010, its low half
// holding the DOS directory bit for readers that ignore the mode.
std::uint32_t external_attributes(const MemberRecord& member) {
  if (member.directory) return (MODE_DIRECTORY << 16) | DOS_DIRECTORY;
  return (member.executable ? MODE_PROGRAM : MODE_FILE) << 16;
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t days, int& year, int& month, int& day) {
  // Counts from 0000-03-01 instead, so that a leap day ends its year and eras of 400 years have
  // 146097 days each. For 1980-01-01, day 3652 becomes 723120: era 4, day_of_era 138732,
  // year_of_era 379, day_of_year 306, shifted_month 10. That gives day 1 and month 1 and, as
  // January belongs to the next civil year, 379 + 1600 + 1 = 1980.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

DosTime dos_time(std::int64_t seconds) {
  constexpr std::int64_t FIRST = 315532800;  // 1980-01-01 00:00:00 UTC
  constexpr std::int64_t LAST = 4354819198;  // 2107-12-31 23:59:58 UTC
  // Keeps the year within its seven bits (0 to 127 after 1980) and the seconds positive for the
  // divisions below. 0 becomes 1980-01-01, which is date 33 and time 0.
  seconds = std::clamp(seconds, FIRST, LAST);
  const std::int64_t days = seconds / 86400;
  const std::int64_t in_day = seconds % 86400;
  int year = 0;
  int month = 0;
  int day = 0;
  civil_from_days(days, year, month, day);
  DosTime result;
  result.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  result.time = static_cast<std::uint16_t>(((in_day / 3600) << 11) | (((in_day / 60) % 60) << 5) |
                                           ((in_day % 60) / 2));
  return result;
}

std::string local_header(const MemberRecord& member, DosTime time) {
  // One size at the limit moves both. The CRC and sizes must be final in `member`, because the
  // flags announce no data descriptor after the data.
  const bool zip64 = over_32(member.size) || over_32(member.compressed_size);
  std::string out;
  put32(out, LOCAL_SIGNATURE);
  put16(out, version_needed(member, zip64));
  put16(out, FLAG_UTF8_NAME);
  put16(out, member.method);
  put16(out, time.time);
  put16(out, time.date);
  put32(out, member.crc32);
  put32(out, zip64 ? MAX_32 : member.compressed_size);
  put32(out, zip64 ? MAX_32 : member.size);
  put16(out, member.name.size());
  // 4 bytes for the field's ID and length, then two sizes of 8 bytes.
  put16(out, zip64 ? 20 : 0);
  out += member.name;
  if (zip64) {
    // In a local header ZIP64's field holds both sizes.
    put16(out, ZIP64_EXTRA_ID);
    put16(out, 16);
    put64(out, member.size);
    put64(out, member.compressed_size);
  }
  return out;
}

std::string central_record(const MemberRecord& member, DosTime time) {
  // Only the values that do not fit go into ZIP64's field, in the format's order.
  std::string extra;
  if (over_32(member.size)) put64(extra, member.size);
  if (over_32(member.compressed_size)) put64(extra, member.compressed_size);
  if (over_32(member.local_header_offset)) put64(extra, member.local_header_offset);
  const bool zip64 = !extra.empty() || over_32(member.size) || over_32(member.compressed_size);
  std::string out;
  put32(out, CENTRAL_SIGNATURE);
  put16(out, MADE_BY);
  put16(out, version_needed(member, zip64));
  put16(out, FLAG_UTF8_NAME);
  put16(out, member.method);
  put16(out, time.time);
  put16(out, time.date);
  put32(out, member.crc32);
  put32(out, over_32(member.compressed_size) ? MAX_32 : member.compressed_size);
  put32(out, over_32(member.size) ? MAX_32 : member.size);
  put16(out, member.name.size());
  // With only the offset too large, say 5000000000, `extra` holds 8 bytes and this length is 12,
  // while both sizes stay in their 32-bit fields.
  put16(out, extra.empty() ? 0 : extra.size() + 4);
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, external_attributes(member));
  put32(out, over_32(member.local_header_offset) ? MAX_32 : member.local_header_offset);
  out += member.name;
  if (!extra.empty()) {
    put16(out, ZIP64_EXTRA_ID);
    put16(out, extra.size());
    out += extra;
  }
  return out;
}

std::string end_records(std::uint64_t members, std::uint64_t directory_offset,
                        std::uint64_t directory_size) {
  const bool zip64 = members >= MAX_16 || over_32(directory_offset) || over_32(directory_size);
  std::string out;
  if (zip64) {
    // The ZIP64 end record starts right where the central directory stops, and the locator points
    // there, so nothing may be written between the two.
    const std::uint64_t end_offset = directory_offset + directory_size;
    put32(out, ZIP64_END_SIGNATURE);
    put64(out, 44);  // the record's size after this field
    put16(out, MADE_BY);
    put16(out, VERSION_ZIP64);
    put32(out, 0);  // this disk
    put32(out, 0);  // the directory's disk
    put64(out, members);
    put64(out, members);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, ZIP64_LOCATOR_SIGNATURE);
    put32(out, 0);
    put64(out, end_offset);
    put32(out, 1);  // disks
  }
  put32(out, END_SIGNATURE);
  put16(out, 0);
  put16(out, 0);
  // Once ZIP64 is used, these fields all carry the marker, even for values that would fit, so that
  // readers take them from the ZIP64 record. 65535 members already need it; 65534 do not.
  put16(out, zip64 ? MAX_16 : members);
  put16(out, zip64 ? MAX_16 : members);
  put32(out, zip64 ? MAX_32 : directory_size);
  put32(out, zip64 ? MAX_32 : directory_offset);
  put16(out, 0);  // comment
  return out;
}

}  // namespace pack
