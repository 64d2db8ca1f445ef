// The pure rules of the platform layer that differ by platform (line ends, path separators, text
// mode, which failures mean a file in use) and the one UTF-8 check. They take the platform as a
// value, so that both variants are tested on any host; none touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

enum class Os { posix, windows };

#ifdef _WIN32
inline constexpr Os host_os = Os::windows;
#else
inline constexpr Os host_os = Os::posix;
#endif

// ---- pure rules -------------------------------------------------------------------------------

constexpr std::string_view line_end(Os os) noexcept {
  return os == Os::windows ? "\r\n" : "\n";
}
constexpr char path_separator(Os os) noexcept {
  return os == Os::windows ? '\\' : '/';
}

// Joins two path texts with the platform's separator; none is added when `left` already ends
// with one (or is empty).
std::string join_path(std::string_view left, std::string_view right, Os os = host_os);

// Text written in text mode: every line feed becomes the platform's line end.
std::string to_text_mode(std::string_view text, Os os = host_os);

// True when `text` is well-formed UTF-8: no overlong forms, surrogates or code points above
// U+10FFFF. (The one check of the project's libraries; the ZIP library needs it without the
// Unicode library that the helper library uses for the rest.)
bool is_valid_utf8(std::string_view text) noexcept;

// Whether bytes appended after `last_byte` (nothing for an empty file) need a line end first
// to start a line of their own.
constexpr bool needs_line_break(std::optional<char> last_byte) noexcept {
  return last_byte.has_value() && *last_byte != '\n';
}

// Whether `error`, from deleting an entry, is how `os` refuses to delete a file that a running
// program or an open file holds: on Windows "Permission denied" (a running program, which may
// still be renamed) or "Device or resource busy" (a file opened without delete sharing). POSIX
// systems delete such files, so never there.
bool is_in_use(std::error_code error, Os os = host_os) noexcept;

}  // namespace platform
