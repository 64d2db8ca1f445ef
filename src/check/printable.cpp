/*
 * Turns text into a form that shows control characters instead of sending them on. The loop
 * decodes one character from the front, picks its escape or copies its bytes as they are, then
 * drops what it used, until nothing is left. Where decoding fails, a single byte is escaped and
 * the next one is tried afresh.
 */
#include "check/printable.hpp"

#include <cstdint>
#include <optional>

namespace check {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The character at the start of `text`, or nothing where it does not start with a well-formed
// UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF).
std::optional<Decoded> decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Reads the first byte unchecked, so the text must not be empty; the loop in printable sees to
  // that.
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The least value that needs this length. The bytes c0 af decode to 0x2f, below 0x80, and are
  // refused.
  char32_t smallest = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2, code_point = lead & 0x1f, smallest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code_point = lead & 0x0f, smallest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  if (code_point < smallest || code_point > 0x10ffff ||
      (code_point >= 0xd800 && code_point <= 0xdfff)) {
    return std::nullopt;
  }
  return Decoded{code_point, length};
}

bool is_bidirectional_control(char32_t c) {
  return c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void append_byte_escape(std::string& out, std::uint8_t byte) {
  out += "\\x";
  out += HEX_DIGITS[byte >> 4];
  out += HEX_DIGITS[byte & 0xf];
}

void append_code_point_escape(std::string& out, char32_t c) {
  out += "\\u";
  // Four digits hold up to 0xffff; the only caller passes nothing above 0x2069.
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(c >> shift) & 0xf];
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::optional<Decoded> decoded = decode(text);
    if (!decoded) {
      append_byte_escape(out, static_cast<std::uint8_t>(text.front()));
      // Only one byte goes, so a good character after a broken sequence survives: e2 82 41 becomes
      // \xe2\x82A.
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      append_byte_escape(out, static_cast<std::uint8_t>(c));
    } else if ((c >= 0x80 && c <= 0x9f) || is_bidirectional_control(c)) {
      append_code_point_escape(out, c);
    } else {
      out.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
  return out;
}

}  // namespace check
