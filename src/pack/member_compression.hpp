// How update-pack compresses one member. A member that fits in memory (up to IN_MEMORY_LIMIT) is
// read whole and compressed with libdeflate at level 6, which on a game build's tree is about
// twice as fast as zlib at the same level, for the same size; ISA-L's fastest level first tells,
// in a fraction of that time, whether it (or three samples of a larger one) shrinks at all, and
// one that does not (compressed textures, audio) is stored. A larger member is streamed through
// ISA-L's Deflate (libdeflate has no streaming form), so memory stays bounded whatever its size:
// once to learn its compressed size and CRC-32, and once more as it is written. libdeflate's
// output depends on its version and level alone; ISA-L's may differ between processors that it
// runs different code on, so a streamed member's bytes are the same on machines of one kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace pack {

inline constexpr std::uint64_t IN_MEMORY_LIMIT = std::uint64_t{16} << 20;

struct CompressedMember {
  std::uint16_t method = 0;  // METHOD_STORED or METHOD_DEFLATE
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  // The member's data as it goes into the archive (compressed_size bytes); none for a streamed
  // member, whose data write_streamed() gives. Left uninitialised where it is allocated: the
  // pages are written once, by the read or the compressor.
  std::unique_ptr<unsigned char[]> data;
  bool streamed = false;
};

// One thread's compressor: libdeflate's state and the quick look's buffers, kept from member to
// member.
class MemberCompressor {
 public:
  MemberCompressor();
  ~MemberCompressor();
  MemberCompressor(const MemberCompressor&) = delete;
  MemberCompressor& operator=(const MemberCompressor&) = delete;

  // Reads the file at `path`, which must hold `size` bytes (std::runtime_error naming it where
  // it does not: it changed while the update was made), and compresses it: whole in memory when
  // `size` is at most IN_MEMORY_LIMIT, else in a first streamed pass.
  CompressedMember compress(const std::filesystem::path& path, std::uint64_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Gives the data of the streamed member `member` of the file at `path` to `write`, a piece at a
// time, compressed as MemberCompressor::compress() found it; throws std::runtime_error where the
// file no longer gives the same CRC-32 and sizes.
void write_streamed(const std::filesystem::path& path, const CompressedMember& member,
                    const std::function<void(std::span<const unsigned char>)>& write);

}  // namespace pack
