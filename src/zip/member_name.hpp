// Decoding of stored member names to UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zip {

// The member name as UTF-8 text: the stored bytes read as UTF-8 when the name is flagged so
// (general-purpose bit 11), else as code page 437; then cut at the first NUL character. Gives
// no value when a name flagged as UTF-8 is not valid UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included).
std::optional<std::string> decode_member_name(std::string_view raw, bool flagged_utf8);

// `raw` read as code page 437, as UTF-8.
std::string cp437_to_utf8(std::string_view raw);

}  // namespace zip
