// The ZIP container: end records (ZIP64 included), central directory, extra fields and local
// headers. Decompression lives in codecs, name decoding in member_name.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "zip/archive_source.hpp"
#include "zip/failure.hpp"

namespace zip {

// General-purpose flag bits.
inline constexpr std::uint16_t FLAG_ENCRYPTED = 1U << 0;
inline constexpr std::uint16_t FLAG_LZMA_END_MARKER = 1U << 1;
inline constexpr std::uint16_t FLAG_COMPRESSED_PATCH = 1U << 5;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 1U << 6;
inline constexpr std::uint16_t FLAG_UTF8_NAME = 1U << 11;

// The records' signatures, and the id of ZIP64's extra field (the writer of update-pack uses them
// too).
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
inline constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;

// The highest "version needed to extract" this reader handles: 6.3.
inline constexpr std::uint16_t MAX_VERSION_NEEDED = 63;

// One central-directory record, with its ZIP64 values applied and its local-header offset
// shifted by any data before the archive proper.
struct CentralEntry {
  std::string raw_name;  // the name's bytes as stored
  // The high byte names the system that made the member (3 for Unix), which tells how to read
  // external_attributes: for Unix, the file's mode in their high 16 bits. Never applied.
  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
  // Where the member's data must end at the latest: the next local header in the file, or the
  // central directory (see member_layout.hpp).
  std::uint64_t data_limit = std::numeric_limits<std::uint64_t>::max();
};

// Finds the end record and reads every central-directory record, in order. Throws BadArchive
// when there is no end record or the directory or an extra field is damaged (the latter about
// the member whose record holds it), and when members plainly overlap (about the first that
// does). The directory is read a part at a time, so that memory grows with the records read,
// not with the size the end record claims.
//
// Like CPython's zipfile, the directory is taken to end where the end records begin, and the
// difference between where it lies and where the end record says it lies is data in front of
// the archive (a self-extracting stub): local-header offsets are shifted by it.
std::vector<CentralEntry> read_central_directory(const ArchiveSource& source);

// Reads and checks the local header of `entry` (signature, and the name, byte for byte) and
// returns the offset at which the member's data begins. Throws BadArchive when the header is
// missing, cut short or disagrees with the central directory, and when the member's data, within
// the archive, runs past its data_limit, about `member`. Data past the end of the archive is
// left to the decoder, which reports it as such.
std::uint64_t member_data_offset(const ArchiveSource& source, const CentralEntry& entry,
                                 const MemberRef& member);

}  // namespace zip
