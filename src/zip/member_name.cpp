/*
 * Turns the stored bytes of a member name into UTF-8 text. decode_member_name chooses by the flag:
 * flagged bytes are checked by is_valid_utf8, one sequence at a time, and kept as they are, while
 * others go through cp437_to_utf8, which has a character for each byte value and so refuses none.
 * The cut at the first NUL comes last on both ways, so malformed bytes after a NUL still make a
 * flagged name fail.
 */
#include "zip/member_name.hpp"

#include <array>
#include <cstdint>

namespace zip {

namespace {

// Code page 437 above ASCII (bytes 0x80 to 0xFF). Below 0x80 it is ASCII. ICU's "ibm-437"
// converter is not used: it swaps 0x1A, 0x1C and 0x7F with other control characters, where
// other ZIP tools map them to themselves.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Encodes in one to three bytes, which reaches U+FFFF and so covers whatever the char16_t table
// can hold; there is no four-byte form. U+00E9 becomes C3 A9, and U+2591 becomes E2 96 91.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Length of the UTF-8 sequence starting at text[at], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
  // Plain char may be signed, which would make bytes from 0x80 up compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds apply to the second byte alone, where certain lead bytes allow a narrower range;
  // later bytes take the full 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; they end in
  // the last branch, as do stray continuation bytes.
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
  // Must come before the reads below, which would otherwise pass the end of a name cut inside a
  // sequence.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// In UTF-8 a zero byte occurs only as U+0000, so the cut never splits a character. A name that
// begins with NUL becomes empty.
std::string cut_at_nul(std::string text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    // A valid length is at least 1, so the loop moves on each time.
    at += length;
  }
  return true;
}

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  // A starting size only: bytes from 0x80 up grow to two or three bytes each.
  out.reserve(raw.size());
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    // Byte 0x82 reads index 2 of the table, U+00E9.
    append_utf8(out, byte < 0x80 ? byte : CP437_HIGH[byte - 0x80U]);
  }
  return out;
}

std::optional<std::string> decode_member_name(std::string_view raw, bool flagged_utf8) {
  if (!flagged_utf8) return cut_at_nul(cp437_to_utf8(raw));
  if (!is_valid_utf8(raw)) return std::nullopt;
  return cut_at_nul(std::string(raw));
}

}  // namespace zip
