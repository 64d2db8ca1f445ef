// The records of a ZIP archive as update-pack writes them, byte for byte: local headers, the
// central directory and its end, with ZIP64's extra field and end records only where a size, an
// offset or the member count needs them, and no other extra field. Pure: no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;

struct MemberRecord {
  std::string name;  // UTF-8; a directory's ends with '/'
  std::uint16_t method = METHOD_STORED;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t local_header_offset = 0;
  bool directory = false;
  bool executable = false;
};

// A DOS date and time, the ZIP format's own (two-second steps, 1980 to 2107).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// The DOS time of `seconds` since 1970 in UTC, so that it is the same in every time zone; held
// to the format's range (1980-01-01 00:00:00 to 2107-12-31 23:59:58).
DosTime dos_time(std::int64_t seconds);

std::string local_header(const MemberRecord& member, DosTime time);
std::string central_record(const MemberRecord& member, DosTime time);
// The end of the archive: the ZIP64 end record and its locator where needed, then the end record.
std::string end_records(std::uint64_t members, std::uint64_t directory_offset,
                        std::uint64_t directory_size);

}  // namespace pack
