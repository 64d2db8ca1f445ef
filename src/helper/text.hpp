// Unicode text rules of the library: UTF-8 checking, JSON string escaping, default lower-casing
// and the whitespace stripping of read-back values. Character properties come from ICU.
#pragma once

#include <string>
#include <string_view>

namespace helper::text {

// `utf8` as a JSON string literal with its quotation marks, in printable ASCII only: the short
// escapes \" \\ \b \f \n \r \t, \u00XX for the other controls, \uXXXX for U+007F to U+FFFF and a
// surrogate pair above. Each ill-formed UTF-8 sequence is written as \ufffd.
std::string json_string(std::string_view utf8);

// Appends json_string(utf8) to `out` without building it apart.
void append_json_string(std::string& out, std::string_view utf8);

// `text` with its line breaks shown as \n and \r, so that it stays on one line of a report.
std::string on_one_line(std::string_view text);

// The Unicode default full lower-case mapping (no language rules; Final_Sigma applied).
// Ill-formed sequences become U+FFFD.
std::string lower_case(std::string_view utf8);

// CR LF pairs and lone CRs become LF.
std::string normalize_line_ends(std::string_view text);

// Strips characters with the White_Space property and U+001C to U+001F from both ends of
// well-formed UTF-8 text.
std::string_view strip_whitespace(std::string_view utf8);

}  // namespace helper::text
