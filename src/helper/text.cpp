// Unicode text rules. Decoding follows ICU's U8_NEXT_OR_FFFD, which replaces each maximal
// ill-formed subsequence with U+FFFD; case mapping and the White_Space property come from ICU.
#include "helper/text.hpp"

#include "platform/platform.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

// ICU's UTF-8 macros expand to C casts and mixed-sign arithmetic inside this unit.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"

namespace helper::text {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xFU];
}

void append_json_char(std::string& out, UChar32 c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c <= 0x7E) {
    out += static_cast<char>(c);
  } else if (c <= 0xFFFF) {
    append_u_escape(out, static_cast<std::uint32_t>(c));
  } else {
    append_u_escape(out, U16_LEAD(c));
    append_u_escape(out, U16_TRAIL(c));
  }
}

// The bytes that a JSON string holds as themselves: printable ASCII other than the quotation mark
// and the reverse solidus. A table, as every byte of every log message passes through it.
constexpr std::array<bool, 256> PLAIN_JSON = [] {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte <= 0x7E; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

constexpr bool is_plain_json(char byte) noexcept {
  return PLAIN_JSON[static_cast<unsigned char>(byte)];
}

// The code point starting at `offset`, advancing it; ill-formed sequences give U+FFFD.
UChar32 next_code_point(std::string_view utf8, std::int32_t& offset) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes, offset, length, c);
  return c;
}

// Well-formed UTF-8: every ill-formed sequence replaced by U+FFFD.
std::string well_formed(std::string_view utf8) {
  if (platform::is_valid_utf8(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::int32_t offset = 0; offset < static_cast<std::int32_t>(utf8.size());) {
    const UChar32 c = next_code_point(utf8, offset);
    std::uint8_t encoded[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(encoded, length, static_cast<std::uint32_t>(c));
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  }
  return out;
}

bool is_value_whitespace(UChar32 c) noexcept {
  return (c >= 0x1C && c <= 0x1F) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

void check_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    throw std::length_error("text too long for the Unicode routines");
  }
}

}  // namespace

std::string on_one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

std::string json_string(std::string_view utf8) {
  std::string out;
  append_json_string(out, utf8);
  return out;
}

void append_json_string(std::string& out, std::string_view utf8) {
  check_length(utf8);
  out.reserve(out.size() + utf8.size() + 2);
  out += '"';
  const auto size = static_cast<std::int32_t>(utf8.size());
  for (std::int32_t offset = 0; offset < size;) {
    // Runs of characters written as themselves go out whole; log messages are mostly such.
    std::int32_t end = offset;
    while (end < size && is_plain_json(utf8[static_cast<std::size_t>(end)])) ++end;
    out.append(utf8.data() + offset, static_cast<std::size_t>(end - offset));
    offset = end;
    if (offset < size) append_json_char(out, next_code_point(utf8, offset));
  }
  out += '"';
}

std::string lower_case(std::string_view utf8) {
  check_length(utf8);
  const std::string input = well_formed(utf8);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale gives the default mapping, free of any language's special rules.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  const auto input_length = static_cast<std::int32_t>(input.size());
  // Lower-casing grows UTF-8 text by at most a factor of three (U+0130 becomes two characters).
  std::string out(input.size() * 3 + 4, '\0');
  const std::int32_t length =
      ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                           input.data(), input_length, &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string_view strip_whitespace(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !is_value_whitespace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !is_value_whitespace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace helper::text
