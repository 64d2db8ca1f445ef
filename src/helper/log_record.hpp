// Log records: the local timestamp, the one-line JSON text form and the single-write append
// shared by the event, error and state-transition logs.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/platform.hpp"

namespace helper::log {

// A member of a record: a key and a text, a whole number or null.
struct Member {
  std::string_view key;
  std::variant<std::string_view, std::int64_t, std::nullptr_t> value;
};

// The text of a local timestamp, held without allocating.
struct TimestampText {
  std::array<char, 40> chars{};  // room for a year of any width
  std::size_t size = 0;
  std::string_view view() const noexcept { return {chars.data(), size}; }
};

// The local wall-clock time of `when` as 2024-05-17T09:41:27.503118, or 2024-05-17T09:41:27
// when the microseconds are zero. Sub-microsecond parts are truncated; a leap second reads 59.
TimestampText format_local_timestamp(std::chrono::system_clock::time_point when);
std::string local_timestamp(std::chrono::system_clock::time_point when);

// The record's text form followed by the platform's line end:
// {"key": value, "key": value}
std::string record_line(std::initializer_list<Member> members, platform::Os os = platform::host_os);

// Appends the line to the file at `path` in one write; never creates directories. The process's
// first line to each file starts a line of its own after whatever a power cut left at the
// file's end (platform::LineStart::own_line).
void append_line(std::string_view path, std::string_view line);

}  // namespace helper::log
