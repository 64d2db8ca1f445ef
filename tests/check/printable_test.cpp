// What the text report shows of a name: itself where a terminal shows it as it is, an escape for
// every character a terminal would act on, and one escape per byte that is no UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/printable.hpp"

namespace {

struct Row {
  std::string text;
  std::string shown;
};

TEST(Printable, ShowsWhatATerminalWouldActOnAsEscapes) {
  const std::vector<Row> rows = {
      {"", ""},
      {"tarnwick_update/assets/a.png", "tarnwick_update/assets/a.png"},
      {"J\xc3\xb6rg \xe6\x9d\xb1 \xf0\x9f\x8e\xae", "J\xc3\xb6rg \xe6\x9d\xb1 \xf0\x9f\x8e\xae"},
      {"a b~", "a b~"},
      // C0 controls, the common ones by name.
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"a\tb", "a\\tb"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"\x7f", "\\x7f"},
      // C1 controls, encoded in UTF-8 as the characters they are.
      {"\xc2\x80", "\\u0080"},
      {"\xc2\x85", "\\u0085"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"\xc2\x9f", "\\u009f"},
      {"\xc2\xa0", "\xc2\xa0"},  // no-break space: shown
      // Bidirectional marks, embeddings, overrides and isolates.
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},
      {"a\xe2\x80\xaegnp.exe", "a\\u202egnp.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa"},  // neighbours
      // A backslash is escaped, so that none of the above can be spelled by the name itself.
      {"\\", "\\\\"},
      {"a\\x1b", "a\\\\x1b"},
      {"C:\\Games\\tarnwick", "C:\\\\Games\\\\tarnwick"},
      // Bytes that are no UTF-8, each on its own.
      {"old\xff.png", "old\\xff.png"},
      {"\x80", "\\x80"},
      {"\xc3", "\\xc3"},    // cut short at the end
      {"\xc3x", "\\xc3x"},  // cut short before another character
      {"\xe6\x9d", "\\xe6\\x9d"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xe0\x80\x8a", "\\xe0\\x80\\x8a"},           // overlong line feed
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
      {"\xc2\xc2\x85", "\\xc2\\u0085"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(check::printable(row.text), row.shown) << row.text;
  }
}

// Whatever the bytes, the result is one line of valid UTF-8 without a control character.
TEST(Printable, EveryByteValueGivesOneLineOfPlainCharacters) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string shown = check::printable(all + "\xc2\x85\xe2\x80\xae");
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << static_cast<int>(byte);
  }
  EXPECT_EQ(shown.find("\xc2\x85"), std::string::npos);
  EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos);
}

}  // namespace
