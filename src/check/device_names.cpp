/*
 * Compares the part before the first dot with the device names, ignoring ASCII case, so that
 * "nul.txt" is recognised as well as "NUL".
 */
#include "check/device_names.hpp"

#include <array>

namespace check {

namespace {

char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `upper` must already be in upper case, as only `text` is converted.
bool equals_upper(std::string_view text, std::string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

bool is_device_name(std::string_view part) noexcept {
  // Windows looks at the name before its first dot.
  const std::string_view stem = part.substr(0, part.find('.'));
  constexpr std::array<std::string_view, 4> PLAIN = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : PLAIN) {
    if (equals_upper(stem, device)) return true;
  }
  // Exactly four characters ending in 1 to 9 can pass: "COM0" fails on its digit and "COM10" on
  // its length.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return equals_upper(stem.substr(0, 3), "COM") || equals_upper(stem.substr(0, 3), "LPT");
}

}  // namespace check
