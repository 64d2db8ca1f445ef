/*
 * Serves reads by offset from a buffer in memory or from an open file. read_at() cuts a request to
 * the archive's size, then takes one of four paths: a copy from memory, whole blocks noted in the
 * ledger, a direct read for large requests, or the read-ahead window. The ledger path and the
 * plain path use the same window fields, which change even in const reads, so a share starts with
 * an empty window instead of a copy. Shares take the ledger pointer as it is when they are made.
 */
#include "zip/archive_source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace zip {

ArchiveSource ArchiveSource::open_file(const std::filesystem::path& path, std::string name) {
  ArchiveSource source;
  source.name_ = name.empty() ? platform::to_utf8(path) : std::move(name);
  platform::FileHandle file;
  if (const std::error_code error = platform::open_for_reading(path, file, source.size_)) {
    platform::throw_path_error(error, source.name_);
  }
  source.file_ = std::make_shared<const platform::FileHandle>(std::move(file));
  return source;
}

std::size_t ArchiveSource::read_file_at(std::uint64_t offset, std::span<unsigned char> out) const {
  std::size_t done = 0;
  // A short read, where the file shrank under us, is the caller's to see.
  if (const std::error_code error = platform::read_at(*file_, offset, out, done)) {
    platform::throw_path_error(error, name_);
  }
  return done;
}

ArchiveSource ArchiveSource::from_memory(std::span<const unsigned char> bytes, std::string name) {
  ArchiveSource source;
  source.memory_ = bytes;
  source.size_ = bytes.size();
  source.name_ = std::move(name);
  return source;
}

ArchiveSource ArchiveSource::share() const {
  ArchiveSource source;
  source.file_ = file_;
  source.memory_ = memory_;
  source.size_ = size_;
  source.name_ = name_;
  source.ledger_ = ledger_;
  return source;
}

void ArchiveSource::keep_ledger() {
  if (file_) ledger_ = std::make_shared<ReadLedger>(size_, name_);
}

ArchiveSource ArchiveSource::check_share() const {
  ArchiveSource source = share();
  // share() does not copy this flag, so a plain share taken from the check's share notes its reads
  // as ordinary ones.
  source.checks_ = ledger_ != nullptr;
  return source;
}

// The other source's window size drops to 0 as its buffer is moved out, so the count never
// outlives the bytes it describes.
ArchiveSource::ArchiveSource(ArchiveSource&& other) noexcept
    : file_(std::move(other.file_)),
      memory_(other.memory_),
      size_(other.size_),
      name_(std::move(other.name_)),
      ledger_(std::move(other.ledger_)),
      checks_(other.checks_),
      window_(std::move(other.window_)),
      window_offset_(other.window_offset_),
      window_size_(std::exchange(other.window_size_, 0)) {}

ArchiveSource& ArchiveSource::operator=(ArchiveSource&& other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    memory_ = other.memory_;
    size_ = other.size_;
    name_ = std::move(other.name_);
    ledger_ = std::move(other.ledger_);
    checks_ = other.checks_;
    window_ = std::move(other.window_);
    window_offset_ = other.window_offset_;
    window_size_ = std::exchange(other.window_size_, 0);
  }
  return *this;
}

std::size_t ArchiveSource::read_at(std::uint64_t offset, std::span<unsigned char> out) const {
  if (offset >= size_ || out.empty()) return 0;
  // Cannot wrap, as offset is below size_ here. With a size of 100 and an offset of 90, a request
  // for 64 bytes is cut to 10.
  const std::uint64_t available = size_ - offset;
  const std::size_t wanted =
      available < out.size() ? static_cast<std::size_t>(available) : out.size();
  if (!file_) {
    std::memcpy(out.data(), memory_.data() + offset, wanted);
    return wanted;
  }
  // Comes before the test for large reads, because those must be noted in the ledger too.
  if (ledger_) return read_in_blocks(offset, out.first(wanted));
  if (wanted >= READ_AHEAD) return read_file_at(offset, out.first(wanted));
  // The whole request must lie in the window. With 65536 bytes held from 1000, a read of 100 at
  // 66500 would end 65600 bytes in, so the window is read anew from 66500.
  const bool in_window =
      offset >= window_offset_ && offset - window_offset_ + wanted <= window_size_;
  if (!in_window) {
    window_.resize(READ_AHEAD);
    window_size_ = 0;  // stays empty when the read fails
    window_size_ = read_file_at(offset, window_);
    window_offset_ = offset;
  }
  const std::size_t got =
      std::min(wanted, window_size_ - static_cast<std::size_t>(offset - window_offset_));
  std::memcpy(out.data(), window_.data() + (offset - window_offset_), got);
  return got;
}

void ArchiveSource::note(std::uint64_t block, std::span<const unsigned char> bytes) const {
  if (checks_) {
    ledger_->note_check(block, bytes);
  } else {
    ledger_->note_read(block, bytes);
  }
}

// Splits the request at block borders. If blocks were 100 bytes, a read of 230 at 50 would copy 50
// bytes of block 0 through the window, read block 1 straight into `out` and copy 80 bytes of block
// 2 through the window.
std::size_t ArchiveSource::read_in_blocks(std::uint64_t offset,
                                          std::span<unsigned char> out) const {
  constexpr std::size_t block_bytes = ReadLedger::BLOCK_BYTES;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    const std::uint64_t block = at / block_bytes;
    const std::uint64_t start = block * block_bytes;
    const std::size_t length = ledger_->block_length(block);
    if (at == start && out.size() - done >= length) {
      // A whole block wanted: read straight into `out`.
      const std::span<unsigned char> whole = out.subspan(done, length);
      const std::size_t got = read_file_at(start, whole);
      note(block, whole.first(got));
      done += got;
      if (got < length) break;
      continue;
    }
    // On this path the window starts at a block border. A hit is neither read nor noted again: its
    // bytes come from the copy the ledger has already seen.
    if (window_size_ == 0 || window_offset_ != start) {
      window_.resize(block_bytes);
      window_size_ = 0;  // stays empty where the read fails or differs
      const std::size_t got = read_file_at(start, std::span(window_).first(length));
      note(block, std::span(window_).first(got));
      window_offset_ = start;
      window_size_ = got;
    }
    const auto skip = static_cast<std::size_t>(at - start);
    if (skip >= window_size_) break;  // the file ended early
    const std::size_t count = std::min(out.size() - done, window_size_ - skip);
    std::memcpy(out.data() + done, window_.data() + skip, count);
    done += count;
  }
  return done;
}

}  // namespace zip
