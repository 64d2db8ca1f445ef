#include "zip/format.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "zip/member_layout.hpp"
#include "zip/member_name.hpp"

namespace zip {

namespace {

constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::uint64_t MAX_COMMENT = 0xFFFF;

constexpr std::uint32_t ZIP64_MARK = 0xFFFFFFFF;

using Bytes = std::span<const unsigned char>;

std::uint16_t le16(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t le32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(le16(bytes, at)) |
         (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}
std::uint64_t le64(Bytes bytes, std::size_t at) {
  return static_cast<std::uint64_t>(le32(bytes, at)) |
         (static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32);
}

// Reads exactly out.size() bytes at `offset`, or reports that the archive ends before.
bool read_exact(const ArchiveSource& source, std::uint64_t offset, std::span<unsigned char> out) {
  return source.read_at(offset, out) == out.size();
}

// What the end records say about the central directory.
struct EndRecord {
  std::uint64_t position = 0;  // of the classic end record
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  bool zip64 = false;
};

// Where the last end-record signature in `window` starts, or window.size() when none does.
std::size_t last_end_signature(Bytes window) {
  for (std::size_t at = window.size() - 3; at > 0; --at) {
    if (le32(window, at - 1) == END_SIGNATURE) return at - 1;
  }
  return window.size();
}

// The classic end record: the last 22 bytes when the archive has no comment, else the last
// signature within the comment's reach, as CPython's zipfile finds it.
EndRecord find_end_record(const ArchiveSource& source) {
  const std::uint64_t size = source.size();
  if (size < END_SIZE) throw_failure(source.name(), Reason::no_end_record);

  std::array<unsigned char, END_SIZE> tail{};
  if (!read_exact(source, size - END_SIZE, tail)) {
    throw_failure(source.name(), Reason::no_end_record);
  }
  std::uint64_t position = size - END_SIZE;
  std::vector<unsigned char> record(tail.begin(), tail.end());
  if (le32(tail, 0) != END_SIGNATURE || le16(tail, 20) != 0) {
    const std::uint64_t window_start =
        size > MAX_COMMENT + END_SIZE ? size - MAX_COMMENT - END_SIZE : 0;
    std::vector<unsigned char> window(static_cast<std::size_t>(size - window_start));
    if (!read_exact(source, window_start, window)) {
      throw_failure(source.name(), Reason::no_end_record);
    }
    const std::size_t found = last_end_signature(window);
    if (found == window.size() || window.size() - found < END_SIZE) {
      throw_failure(source.name(), Reason::no_end_record);
    }
    position = window_start + found;
    record.assign(window.begin() + static_cast<std::ptrdiff_t>(found),
                  window.begin() + static_cast<std::ptrdiff_t>(found + END_SIZE));
  }

  EndRecord end;
  end.position = position;
  end.directory_size = le32(record, 12);
  end.directory_offset = le32(record, 16);

  // A ZIP64 locator right before the end record, and the ZIP64 end record right before it.
  if (position < ZIP64_LOCATOR_SIZE) return end;
  std::array<unsigned char, ZIP64_LOCATOR_SIZE> locator{};
  if (!read_exact(source, position - ZIP64_LOCATOR_SIZE, locator) ||
      le32(locator, 0) != ZIP64_LOCATOR_SIGNATURE) {
    return end;
  }
  if (le32(locator, 4) != 0 || le32(locator, 16) > 1) {
    throw_failure(source.name(), Reason::spans_disks);
  }
  if (position < ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE) {
    throw_failure(source.name(), Reason::zip64_end_record_before_start);
  }
  std::array<unsigned char, ZIP64_END_SIZE> end64{};
  if (!read_exact(source, position - ZIP64_LOCATOR_SIZE - ZIP64_END_SIZE, end64) ||
      le32(end64, 0) != ZIP64_END_SIGNATURE) {
    return end;
  }
  end.directory_size = le64(end64, 40);
  end.directory_offset = le64(end64, 48);
  end.zip64 = true;
  return end;
}

// Fails the record of the member at `index`, named as far as its name decodes; the records
// themselves are intact, so the member is known.
[[noreturn]] void fail_record(const ArchiveSource& source, Reason reason, std::size_t index,
                              const CentralEntry& entry) {
  const std::optional<std::string> name =
      decode_member_name(entry.raw_name, (entry.flags & FLAG_UTF8_NAME) != 0);
  throw_failure(source.name(), reason, MemberRef{index, name.value_or(std::string())});
}

// Applies the ZIP64 extended-information field to the values the record marks as too large
// for 32 bits. Other fields are skipped; fewer than four bytes after the last field are
// tolerated (alignment padding).
void apply_extra_fields(const ArchiveSource& source, Bytes extra, std::size_t index,
                        CentralEntry& entry, bool& offset_marked) {
  while (extra.size() >= 4) {
    const std::uint16_t id = le16(extra, 0);
    const std::size_t length = le16(extra, 2);
    if (length + 4 > extra.size()) fail_record(source, Reason::extra_field_damaged, index, entry);
    Bytes data = extra.subspan(4, length);
    if (id == ZIP64_EXTRA_ID) {
      const auto take = [&](std::uint64_t& value) {
        if (data.size() < 8) fail_record(source, Reason::zip64_extra_field_damaged, index, entry);
        value = le64(data, 0);
        data = data.subspan(8);
      };
      if (entry.uncompressed_size == ZIP64_MARK) take(entry.uncompressed_size);
      if (entry.compressed_size == ZIP64_MARK) take(entry.compressed_size);
      if (offset_marked) {
        take(entry.local_header_offset);
        offset_marked = false;
      }
    }
    extra = extra.subspan(length + 4);
  }
}

// The central directory, read a part at a time: the end record's claim of its size is checked
// against the file, but a directory of zeros as large as the file would still be read and held
// whole before its first record failed.
class DirectoryReader {
 public:
  // More than the longest record, 46 + 3 * 65535 bytes, so a record needs one read at most.
  static constexpr std::size_t PART_SIZE = std::size_t{256} << 10;

  DirectoryReader(const ArchiveSource& source, std::uint64_t start, std::uint64_t size)
      : source_(source), next_(start), left_(size) {}

  bool at_end() const noexcept { return held_ == used_ && left_ == 0; }

  // The next `count` bytes of the directory, valid until the next call; throws BadArchive where
  // the directory ends before them.
  Bytes take(std::size_t count) {
    if (held_ - used_ < count) fill(count);
    const Bytes bytes = Bytes(buffer_).subspan(used_, count);
    used_ += count;
    return bytes;
  }

 private:
  // Keeps the bytes not yet taken and reads on, so that at least `count` are held.
  void fill(std::size_t count) {
    const std::size_t kept = held_ - used_;
    if (count - kept > left_) throw_failure(source_.name(), Reason::central_directory_cut_short);
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::max(PART_SIZE, count) - kept));
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(used_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(held_), buffer_.begin());
    if (buffer_.size() < kept + wanted) buffer_.resize(kept + wanted);
    if (!read_exact(source_, next_, std::span(buffer_).subspan(kept, wanted))) {
      throw_failure(source_.name(), Reason::central_directory_cut_short);
    }
    next_ += wanted;
    left_ -= wanted;
    used_ = 0;
    held_ = kept + wanted;
  }

  const ArchiveSource& source_;
  std::uint64_t next_;  // the offset of the first byte not yet read
  std::uint64_t left_;  // bytes of the directory not yet read
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;  // bytes of the buffer taken
  std::size_t held_ = 0;  // bytes of the buffer read
};

}  // namespace

std::vector<CentralEntry> read_central_directory(const ArchiveSource& source) {
  const EndRecord end = find_end_record(source);

  const std::uint64_t records_size = end.zip64 ? ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE : 0;
  if (end.directory_size > end.position || end.position - end.directory_size < records_size) {
    throw_failure(source.name(), Reason::central_directory_before_start);
  }
  const std::uint64_t start = end.position - end.directory_size - records_size;
  // Bytes in front of the archive proper, modulo 2^64: a recorded offset that is too large
  // wraps the local-header offsets past the end of the file, where they are found missing.
  const std::uint64_t shift = start - end.directory_offset;

  std::vector<CentralEntry> entries;
  DirectoryReader directory(source, start, end.directory_size);
  while (!directory.at_end()) {
    const Bytes fixed = directory.take(CENTRAL_SIZE);
    if (le32(fixed, 0) != CENTRAL_SIGNATURE) {
      throw_failure(source.name(), Reason::central_signature_bad);
    }
    CentralEntry entry;
    entry.version_made_by = le16(fixed, 4);
    entry.version_needed = le16(fixed, 6);
    entry.flags = le16(fixed, 8);
    entry.method = le16(fixed, 10);
    entry.crc32 = le32(fixed, 16);
    entry.compressed_size = le32(fixed, 20);
    entry.uncompressed_size = le32(fixed, 24);
    entry.external_attributes = le32(fixed, 38);
    entry.local_header_offset = le32(fixed, 42);
    const std::size_t name_length = le16(fixed, 28);
    const std::size_t extra_length = le16(fixed, 30);
    const std::size_t comment_length = le16(fixed, 32);

    const Bytes rest = directory.take(name_length + extra_length + comment_length);
    const Bytes name = rest.first(name_length);
    entry.raw_name.assign(name.begin(), name.end());
    bool offset_marked = entry.local_header_offset == ZIP64_MARK;
    apply_extra_fields(source, rest.subspan(name_length, extra_length), entries.size(), entry,
                       offset_marked);
    entry.local_header_offset += shift;
    entries.push_back(std::move(entry));
  }
  if (const std::optional<std::size_t> overlap = limit_member_data(entries, start)) {
    fail_record(source, Reason::overlapping_members, *overlap, entries[*overlap]);
  }
  return entries;
}

std::uint64_t member_data_offset(const ArchiveSource& source, const CentralEntry& entry,
                                 const MemberRef& member) {
  const auto fail = [&](Reason reason) { throw_failure(source.name(), reason, member); };
  // The header and the name that the central directory expects are read with one call; the
  // name is read on its own only where it is long or the header gives another length.
  constexpr std::size_t INLINE_NAME = 480;
  std::array<unsigned char, LOCAL_SIZE + INLINE_NAME> buffer{};
  const std::size_t expected = entry.raw_name.size();
  const std::span<unsigned char> wanted(buffer.data(),
                                        LOCAL_SIZE + (expected <= INLINE_NAME ? expected : 0));
  const std::uint64_t offset = entry.local_header_offset;
  const std::size_t got = offset >= source.size() ? 0 : source.read_at(offset, wanted);
  if (got < LOCAL_SIZE) fail(Reason::local_header_missing);
  const Bytes header(buffer.data(), LOCAL_SIZE);
  if (le32(header, 0) != LOCAL_SIGNATURE) fail(Reason::local_signature_bad);
  const std::size_t name_length = le16(header, 26);
  const std::size_t extra_length = le16(header, 28);

  std::string_view name;
  std::string separate_name;
  if (name_length == expected && expected <= INLINE_NAME && got == wanted.size()) {
    name = std::string_view(reinterpret_cast<const char*>(buffer.data() + LOCAL_SIZE), expected);
  } else {
    separate_name.assign(name_length, '\0');
    if (!read_exact(source, offset + LOCAL_SIZE,
                    std::span(reinterpret_cast<unsigned char*>(separate_name.data()),
                              separate_name.size()))) {
      fail(Reason::local_header_cut_short);
    }
    name = separate_name;
  }
  if (name != entry.raw_name) fail(Reason::local_name_mismatch);
  const std::uint64_t data_offset = offset + LOCAL_SIZE + name_length + extra_length;
  const bool within_archive =
      data_offset <= source.size() && source.size() - data_offset >= entry.compressed_size;
  if (within_archive && !data_within_limit(entry, data_offset)) fail(Reason::overlapping_members);
  return data_offset;
}

}  // namespace zip
