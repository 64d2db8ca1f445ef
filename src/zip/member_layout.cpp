#include "zip/member_layout.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace zip {

namespace {

// The fixed part of a local header.
constexpr std::uint64_t LOCAL_HEADER_SIZE = 30;

// a + b, or the largest value where that wraps: offsets and sizes come from the archive.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Where the data of `entry` ends at the least: its local header with the central directory's
// name and no extra field.
std::uint64_t least_data_end(const CentralEntry& entry) noexcept {
  const std::uint64_t header =
      saturating_add(entry.local_header_offset, LOCAL_HEADER_SIZE + entry.raw_name.size());
  return saturating_add(header, entry.compressed_size);
}

}  // namespace

std::optional<std::size_t> limit_member_data(std::span<CentralEntry> entries,
                                             std::uint64_t directory_start) {
  // The entries by offset; one index each, so an archive of 100,000 members sorts 800 KB.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset ||
           (entries[a].local_header_offset == entries[b].local_header_offset && a < b);
  });

  std::optional<std::size_t> first_overlap;
  const auto overlaps = [&](std::size_t index) {
    if (!first_overlap || index < *first_overlap) first_overlap = index;
  };
  for (std::size_t at = 0; at < order.size(); ++at) {
    CentralEntry& entry = entries[order[at]];
    const std::uint64_t offset = entry.local_header_offset;
    const bool shared =
        (at > 0 && entries[order[at - 1]].local_header_offset == offset) ||
        (at + 1 < order.size() && entries[order[at + 1]].local_header_offset == offset);
    const std::uint64_t next =
        at + 1 < order.size() ? entries[order[at + 1]].local_header_offset : directory_start;
    entry.data_limit = shared ? offset : std::min(next, directory_start);
    if (offset >= directory_start) continue;
    if (shared || (next < directory_start && least_data_end(entry) > next)) overlaps(order[at]);
  }
  return first_overlap;
}

std::optional<Reason> past_the_end(const CentralEntry& entry, std::uint64_t file_size) noexcept {
  if (saturating_add(entry.local_header_offset, LOCAL_HEADER_SIZE) > file_size) {
    return Reason::local_header_missing;
  }
  if (least_data_end(entry) > file_size) return Reason::data_past_end;
  return std::nullopt;
}

bool data_within_limit(const CentralEntry& entry, std::uint64_t data_offset) noexcept {
  return saturating_add(data_offset, entry.compressed_size) <= entry.data_limit;
}

}  // namespace zip
