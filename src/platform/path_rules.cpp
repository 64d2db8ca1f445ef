// The pure rules of the platform layer (path_rules.hpp): path texts, text mode, the failures
// that mean a file in use, and the UTF-8 check.
#include "platform/path_rules.hpp"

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

bool is_in_use(std::error_code error, Os os) noexcept {
  return os == Os::windows &&
         (error == std::errc::permission_denied || error == std::errc::device_or_resource_busy);
}

namespace {

// Length of the UTF-8 sequence starting at text[at], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace platform
