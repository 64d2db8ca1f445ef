#include "zip/member_path.hpp"

#include <algorithm>

#include "platform/limits.hpp"

namespace zip {

namespace {

using platform::Os;

bool is_ascii_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `name` with forward slashes only, and without a Windows drive or UNC prefix. A UNC prefix is
// "//server/share": two separators, a server name and a share name, as Windows reads it.
std::string windows_relative(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return text.substr(2);
  if (text.size() > 2 && text[0] == '/' && text[1] == '/' && text[2] != '/') {
    const std::size_t server_end = text.find('/', 2);
    if (server_end == std::string::npos) return text;
    if (server_end + 1 < text.size() && text[server_end + 1] == '/') return text;  // no share
    const std::size_t share_end = text.find('/', server_end + 1);
    return share_end == std::string::npos ? std::string() : text.substr(share_end);
  }
  return text;
}

// A part as Windows can hold it: reserved characters replaced, trailing dots cut.
std::string windows_part(std::string part) {
  for (char& c : part) {
    switch (c) {
      case ':':
      case '<':
      case '>':
      case '|':
      case '"':
      case '?':
      case '*':
        c = '_';
        break;
      default:
        break;
    }
  }
  while (!part.empty() && part.back() == '.') part.pop_back();
  return part;
}

char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_upper(std::string_view text, std::string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Whether `text` is a digit that Windows accepts after COM or LPT: 1 to 9, or the superscripts
// ¹ ² ³ (UTF-8), which its digit test counts as digits too.
bool is_port_digit(std::string_view text) noexcept {
  if (text.size() == 1) return text[0] >= '1' && text[0] <= '9';
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

}  // namespace

bool is_device_name(std::string_view part) noexcept {
  // Windows reads the name before the first dot, without the spaces that end it.
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.size() < 3) return false;
  const std::string_view letters = stem.substr(0, 3);
  if (stem.size() == 3) {
    return equals_upper(letters, "CON") || equals_upper(letters, "PRN") ||
           equals_upper(letters, "AUX") || equals_upper(letters, "NUL");
  }
  return (equals_upper(letters, "COM") || equals_upper(letters, "LPT")) &&
         is_port_digit(stem.substr(3));
}

std::optional<std::string_view> device_name_part(std::span<const std::string> parts,
                                                 Os os) noexcept {
  if (os != Os::windows) return std::nullopt;
  for (const std::string& part : parts) {
    if (is_device_name(part)) return std::string_view(part);
  }
  return std::nullopt;
}

std::optional<std::errc> windows_name_fault(std::string_view part) noexcept {
  constexpr std::size_t MAX_UNITS = platform::WINDOWS_NAME_MAX_UNITS;
  std::size_t units = 0;
  for (const char byte : part) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x01 && c <= 0x1F) return std::errc::invalid_argument;
    if ((c & 0xC0U) != 0x80U) ++units;  // a character starts here
    if (c >= 0xF0) ++units;             // beyond U+FFFF: a surrogate pair
  }
  if (units > MAX_UNITS) return std::errc::filename_too_long;
  return std::nullopt;
}

std::vector<std::string> member_path_parts(std::string_view name, Os os) {
  // Cut from a view of the name, into a list sized once: update-check parses 100,000 names.
  std::string windows_text;
  std::string_view text = name;
  if (os == Os::windows) {
    windows_text = windows_relative(name);
    text = windows_text;
  }
  std::vector<std::string> parts;
  parts.reserve(static_cast<std::size_t>(std::ranges::count(text, '/')) + 1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == "." || part == "..") continue;
    if (os != Os::windows) {
      parts.emplace_back(part);
      continue;
    }
    std::string held = windows_part(std::string(part));
    if (!held.empty()) parts.push_back(std::move(held));
  }
  return parts;
}

}  // namespace zip
