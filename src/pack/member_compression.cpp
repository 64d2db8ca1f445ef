#include "pack/member_compression.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "pack/zip_records.hpp"
#include "platform/file_io.hpp"
#include "platform/platform.hpp"
#include "zip/codecs.hpp"

namespace pack {

namespace fs = std::filesystem;

namespace {

constexpr int LIBDEFLATE_LEVEL = 6;
constexpr int PROBE_LEVEL = 1;
constexpr int STREAM_LEVEL = 3;
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

[[noreturn]] void changed(const fs::path& path) {
  throw std::runtime_error(platform::to_utf8(path) + ": changed while the update was being made");
}

// Reads the file at `path`, which must hold `size` bytes, a piece at a time.
void read_pieces(const fs::path& path, std::uint64_t size,
                 const std::function<void(std::span<const unsigned char>)>& take) {
  platform::FileHandle file;
  std::uint64_t found = 0;
  if (const std::error_code error = platform::open_for_reading(path, file, found)) {
    throw std::system_error(error, platform::to_utf8(path));
  }
  if (found != size) changed(path);
  std::vector<unsigned char> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_BYTES, size)));
  std::uint64_t offset = 0;
  while (offset < size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - offset));
    std::size_t done = 0;
    if (const std::error_code error =
            platform::read_at(file, offset, std::span(piece.data(), want), done)) {
      throw std::system_error(error, platform::to_utf8(path));
    }
    if (done != want) changed(path);
    take(std::span<const unsigned char>(piece.data(), done));
    offset += done;
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

std::size_t level_buffer_bytes(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

// ISA-L's Deflate at `level`, raw (no header), fed a piece at a time.
class IsalDeflate {
 public:
  explicit IsalDeflate(int level) : level_buffer_(level_buffer_bytes(level)), out_(PIECE_BYTES) {
    isal_deflate_init(&stream_);
    stream_.level = static_cast<std::uint32_t>(level);
    stream_.level_buf = level_buffer_.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
    stream_.flush = NO_FLUSH;
  }

  void feed(std::span<const unsigned char> in, bool last,
            const std::function<void(std::span<const unsigned char>)>& write) {
    stream_.next_in = const_cast<unsigned char*>(in.data());
    stream_.avail_in = static_cast<std::uint32_t>(in.size());
    stream_.end_of_stream = last ? 1 : 0;
    do {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<std::uint32_t>(out_.size());
      if (isal_deflate(&stream_) != COMP_OK) throw std::runtime_error("ISA-L cannot compress");
      const std::size_t made = out_.size() - stream_.avail_out;
      if (made > 0) write(std::span<const unsigned char>(out_.data(), made));
    } while (stream_.avail_in > 0 || (last && stream_.internal_state.state != ZSTATE_END));
  }

 private:
  isal_zstream stream_{};
  std::vector<unsigned char> level_buffer_;
  std::vector<unsigned char> out_;
};

// Whether ISA-L's fastest level makes `bytes` any smaller: a quick look that spares the slower
// compressor the data that does not shrink.
// `level_buffer` and `out` are the caller's, kept from member to member; the output need not be
// kept: only whether it fits matters.
bool shrinks(std::span<const unsigned char> bytes, std::vector<unsigned char>& level_buffer,
             std::vector<unsigned char>& out) {
  if (out.size() < bytes.size()) out.resize(bytes.size());
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = PROBE_LEVEL;
  stream.level_buf = level_buffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<unsigned char*>(bytes.data());
  stream.avail_in = static_cast<std::uint32_t>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<std::uint32_t>(bytes.size());
  // Stateless compression fails where the output does not fit, that is where it does not shrink.
  return isal_deflate_stateless(&stream) == COMP_OK && stream.avail_in == 0;
}

// Whether `bytes` looks worth compressing: the whole of a small member, or for a larger one three
// samples (its start, middle and end) shrink under ISA-L's fastest level. A member that looks so
// but does not shrink under libdeflate is stored all the same; one that does not look so is
// stored without trying (compressed textures and audio, whose samples are alike throughout).
bool looks_compressible(std::span<const unsigned char> bytes,
                        std::vector<unsigned char>& level_buffer, std::vector<unsigned char>& out) {
  constexpr std::size_t SAMPLE = std::size_t{64} << 10;
  if (bytes.size() <= 4 * SAMPLE) return shrinks(bytes, level_buffer, out);
  const std::size_t middle = bytes.size() / 2 - SAMPLE / 2;
  return shrinks(bytes.subspan(0, SAMPLE), level_buffer, out) ||
         shrinks(bytes.subspan(middle, SAMPLE), level_buffer, out) ||
         shrinks(bytes.subspan(bytes.size() - SAMPLE), level_buffer, out);
}

// The `size` bytes of the file at `path`, read straight into their buffer.
std::unique_ptr<unsigned char[]> read_whole(const fs::path& path, std::uint64_t size) {
  platform::FileHandle file;
  std::uint64_t found = 0;
  if (const std::error_code error = platform::open_for_reading(path, file, found)) {
    throw std::system_error(error, platform::to_utf8(path));
  }
  if (found != size) changed(path);
  auto bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(size));
  std::size_t offset = 0;
  while (offset < size) {
    std::size_t done = 0;
    if (const std::error_code error = platform::read_at(
            file, offset, std::span(bytes.get() + offset, static_cast<std::size_t>(size) - offset),
            done)) {
      throw std::system_error(error, platform::to_utf8(path));
    }
    if (done == 0) changed(path);
    offset += done;
  }
  return bytes;
}

}  // namespace

struct MemberCompressor::State {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor{
      libdeflate_alloc_compressor(LIBDEFLATE_LEVEL)};
  std::vector<unsigned char> probe_level_buffer = std::vector<unsigned char>(ISAL_DEF_LVL1_DEFAULT);
  std::vector<unsigned char> probe_out;
};

MemberCompressor::MemberCompressor() : state_(std::make_unique<State>()) {
  if (!state_->compressor) throw std::bad_alloc();
}
MemberCompressor::~MemberCompressor() = default;

namespace {

CompressedMember compress_in_memory(const fs::path& path, std::uint64_t size,
                                    libdeflate_compressor* compressor,
                                    std::vector<unsigned char>& probe_level_buffer,
                                    std::vector<unsigned char>& probe_out) {
  CompressedMember member;
  member.size = size;
  const auto length = static_cast<std::size_t>(size);
  std::unique_ptr<unsigned char[]> bytes = read_whole(path, size);
  const std::span<const unsigned char> input(bytes.get(), length);
  member.crc32 = zip::crc32(0, input);
  member.method = METHOD_STORED;
  member.compressed_size = size;
  if (length > 1 && looks_compressible(input, probe_level_buffer, probe_out)) {
    auto out = std::make_unique_for_overwrite<unsigned char[]>(length - 1);
    const std::size_t made =
        libdeflate_deflate_compress(compressor, input.data(), length, out.get(), length - 1);
    if (made > 0) {
      member.method = METHOD_DEFLATE;
      member.compressed_size = made;
      member.data = std::move(out);
      return member;
    }
  }
  member.data = std::move(bytes);
  return member;
}

// Compresses the file streamed, giving the compressed data to `write`, and its CRC-32.
std::uint32_t stream_deflate(const fs::path& path, std::uint64_t size,
                             const std::function<void(std::span<const unsigned char>)>& write) {
  IsalDeflate deflate(STREAM_LEVEL);
  std::uint32_t crc = 0;
  std::uint64_t read = 0;
  read_pieces(path, size, [&](std::span<const unsigned char> piece) {
    crc = zip::crc32(crc, piece);
    read += piece.size();
    deflate.feed(piece, read == size, write);
  });
  return crc;
}

}  // namespace

CompressedMember MemberCompressor::compress(const fs::path& path, std::uint64_t size) {
  if (size <= IN_MEMORY_LIMIT) {
    return compress_in_memory(path, size, state_->compressor.get(), state_->probe_level_buffer,
                              state_->probe_out);
  }
  CompressedMember member;
  member.streamed = true;
  member.size = size;
  std::uint64_t compressed = 0;
  member.crc32 = stream_deflate(path, size, [&compressed](std::span<const unsigned char> piece) {
    compressed += piece.size();
  });
  member.method = compressed < size ? METHOD_DEFLATE : METHOD_STORED;
  member.compressed_size = compressed < size ? compressed : size;
  return member;
}

void write_streamed(const fs::path& path, const CompressedMember& member,
                    const std::function<void(std::span<const unsigned char>)>& write) {
  std::uint64_t written = 0;
  std::uint32_t crc = 0;
  const auto counted = [&](std::span<const unsigned char> piece) {
    written += piece.size();
    if (written > member.compressed_size) changed(path);
    write(piece);
  };
  if (member.method == METHOD_DEFLATE) {
    crc = stream_deflate(path, member.size, counted);
  } else {
    read_pieces(path, member.size, [&](std::span<const unsigned char> piece) {
      crc = zip::crc32(crc, piece);
      counted(piece);
    });
  }
  if (crc != member.crc32 || written != member.compressed_size) changed(path);
}

}  // namespace pack
