// Streaming decoders for the member data of a ZIP archive: stored, Deflate (ISA-L), bzip2
// (libbz2) and LZMA (liblzma), each checked against its CRC-32 and size while it streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zip/archive_source.hpp"
#include "zip/failure.hpp"

struct inflate_state;

namespace zip {

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;
inline constexpr std::uint16_t METHOD_BZIP2 = 12;
inline constexpr std::uint16_t METHOD_LZMA = 14;

constexpr bool is_supported_method(std::uint16_t method) noexcept {
  return method == METHOD_STORED || method == METHOD_DEFLATE || method == METHOD_BZIP2 ||
         method == METHOD_LZMA;
}

// The method's number as failures and reports name it, with the method's name where the format
// gives one that tools write: "9 (Deflate64)", which Windows' compressed folders use for large
// files; the number alone otherwise.
std::string method_text(std::uint16_t method);

// Where a member's data lies and what it must decode to.
struct MemberData {
  std::uint64_t offset = 0;  // of the first compressed byte in the archive
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = METHOD_STORED;  // one of the supported methods
  // LZMA data that ends with an end marker (flag bit 1) rather than after the recorded size.
  bool lzma_end_marker = false;
};

// Receives the decoded data of a member, block by block, in order.
using DataSink = std::function<void(std::span<const unsigned char>)>;

// Decodes members one after another with the same buffers and decoder state, so a whole
// archive costs two large buffers and no allocation per block.
class MemberDecoder {
 public:
  static constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;

  explicit MemberDecoder(std::size_t buffer_size = BUFFER_SIZE);
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;

  // Streams the data of `member` to `sink`, never holding more than a buffer of it. Throws
  // BadArchive when the data runs past the end of the archive, when it decodes to more or less
  // than its recorded size, or when its CRC-32 differs; throws Failure when the compressed data
  // cannot be decoded or ends early. The sink may see data of a member that then fails.
  void decode(const ArchiveSource& source, const MemberData& data, const MemberRef& member,
              const DataSink& sink);

 private:
  std::vector<unsigned char> input_;
  std::vector<unsigned char> output_;
  std::unique_ptr<inflate_state> inflate_;
};

// The CRC-32 of ZIP (and gzip), continued from `crc` over `bytes`.
std::uint32_t crc32(std::uint32_t crc, std::span<const unsigned char> bytes) noexcept;

}  // namespace zip
