// The platform-independent half of the platform layer: pure path and text rules, and failures.
#include "platform/platform.hpp"

#include <string>

namespace platform {

std::string join_path(std::string_view left, std::string_view right, Os os) {
  const char separator = path_separator(os);
  std::string joined(left);
  if (!joined.empty() && joined.back() != separator) joined += separator;
  joined += right;
  return joined;
}

std::string to_text_mode(std::string_view text, Os os) {
  if (os != Os::windows) return std::string(text);
  std::string converted;
  converted.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

std::filesystem::path to_fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void throw_path_error(std::error_code error, std::string_view path) {
  // std::system_error's what() is "<what_arg>: <error message>".
  throw std::system_error(error, std::string(path));
}

bool create_directories(std::string_view path) {
  std::error_code error;
  const bool created = std::filesystem::create_directories(to_fs_path(path), error);
  if (error) throw_path_error(error, path);
  return created;
}

bool exists(std::string_view path) noexcept {
  std::error_code error;
  return std::filesystem::exists(to_fs_path(path), error) && !error;
}

}  // namespace platform
