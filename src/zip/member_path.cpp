#include "zip/member_path.hpp"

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

}  // namespace

std::vector<std::string> member_path_parts(std::string_view name, Os os) {
  const std::string text = os == Os::windows ? windows_relative(name) : std::string(name);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == "." || part == "..") continue;
    if (os == Os::windows) {
      part = windows_part(std::move(part));
      if (part.empty()) continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace zip
