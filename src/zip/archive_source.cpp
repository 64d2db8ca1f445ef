#include "zip/archive_source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zip {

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
  return source;
}

ArchiveSource::ArchiveSource(ArchiveSource&& other) noexcept
    : file_(std::move(other.file_)),
      memory_(other.memory_),
      size_(other.size_),
      name_(std::move(other.name_)),
      window_(std::move(other.window_)),
      window_offset_(other.window_offset_),
      window_size_(std::exchange(other.window_size_, 0)) {}

ArchiveSource& ArchiveSource::operator=(ArchiveSource&& other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    memory_ = other.memory_;
    size_ = other.size_;
    name_ = std::move(other.name_);
    window_ = std::move(other.window_);
    window_offset_ = other.window_offset_;
    window_size_ = std::exchange(other.window_size_, 0);
  }
  return *this;
}

std::size_t ArchiveSource::read_at(std::uint64_t offset, std::span<unsigned char> out) const {
  if (offset >= size_ || out.empty()) return 0;
  const std::uint64_t available = size_ - offset;
  const std::size_t wanted =
      available < out.size() ? static_cast<std::size_t>(available) : out.size();
  if (!file_) {
    std::memcpy(out.data(), memory_.data() + offset, wanted);
    return wanted;
  }
  if (wanted >= READ_AHEAD) return read_file_at(offset, out.first(wanted));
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

}  // namespace zip
