// Where each member's data may lie. Members that share bytes (two at one local header, or one
// whose data runs over the next one's header and data) let a small archive decode to far more
// than it holds: a thousand members of one compressed stream write a thousand copies of it. Each
// member's data must therefore end before the next local header in the file, or before the
// central directory after the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zip/failure.hpp"
#include "zip/format.hpp"

namespace zip {

// Sets each entry's data_limit, from the local-header offsets of all (shifted as the directory
// gives them) and `directory_start`, where the central directory begins in the file: the next
// local header in the file or the directory, whichever comes first; the member's own offset
// where another member shares it, so that neither passes.
//
// Gives the first entry, in directory order, that plainly overlaps another member by the
// directory alone: one that shares its offset, or whose header, name and compressed data with
// no extra field already reach past the next member's local header. Entries whose header lies
// at or past the directory, and data that reaches only into the directory, are left to their
// local header, which tells more (a bad signature, data past the end of the archive).
std::optional<std::size_t> limit_member_data(std::span<CentralEntry> entries,
                                             std::uint64_t directory_start);

// Why the member of `entry` cannot lie within a file of `file_size` bytes, from its offset: its
// local header does not fit (Reason::local_header_missing), or the header with the central
// directory's name, no extra field and the compressed data do not (Reason::data_past_end).
// Nothing where they fit.
std::optional<Reason> past_the_end(const CentralEntry& entry, std::uint64_t file_size) noexcept;

// Whether the data of `entry`, which begins at `data_offset`, ends at or before its limit.
bool data_within_limit(const CentralEntry& entry, std::uint64_t data_offset) noexcept;

}  // namespace zip
