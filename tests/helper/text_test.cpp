// Unicode text rules: JSON escaping, lower-casing, whitespace stripping and line ends.
#include "helper/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"

namespace {

using helper::text::json_string;

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;  // without the surrounding quotation marks
};

class JsonStringTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, EscapesToPrintableAscii) {
  const EscapeCase& c = GetParam();
  const std::string written = json_string(c.input);
  EXPECT_EQ(written, "\"" + c.expected + "\"");
  // Where char is signed, a byte from 0x80 up is negative and fails the lower bound; where it is
  // unsigned, it fails the upper one. The cast makes the message show the byte as a number from 0
  // to 255.
  for (const char byte : written) {
    EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << "byte " << int(static_cast<unsigned char>(byte));
  }
}

// DEL is escaped too, while the forward slash is not. The control row passes a length of 3 because
// its first byte is NUL. Ill-formed input gives one U+FFFD per rejected piece: the cut-short e2 82
// is a valid beginning and counts once, but a0 cannot follow ed, so ed a0 80 counts three times.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringTest,
    testing::Values(
        EscapeCase{"plain", "Updater started.", "Updater started."},
        EscapeCase{"quote_and_newline", "say \"hi\"\nnow", R"(say \"hi\"\nnow)"},
        EscapeCase{"windows_path", R"(C:\Games\tarnwick/x)", R"(C:\\Games\\tarnwick/x)"},
        EscapeCase{"short_escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
        EscapeCase{"other_controls", std::string("\x00\x1b\x1f", 3), R"(\u0000\u001b\u001f)"},
        EscapeCase{"del_and_latin", "\x7f\xc3\xa9", R"(\u007f\u00e9)"},
        EscapeCase{"bmp_top", "\xef\xbf\xbf", R"(\uffff)"},
        EscapeCase{"astral_pair", "\xf0\x9f\x98\x80", R"(\ud83d\ude00)"},
        EscapeCase{"lone_invalid_byte",
                   "a\xff"
                   "b",
                   R"(a\ufffdb)"},
        EscapeCase{"truncated_sequence", "\xe2\x82", R"(\ufffd)"},
        EscapeCase{"encoded_surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
        EscapeCase{"overlong_slash", "\xc0\xaf", R"(\ufffd\ufffd)"},
        EscapeCase{"above_unicode", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"empty", "", ""}),
    [](const testing::TestParamInfo<EscapeCase>& param_info) {
      // The label is used because the inputs contain characters that a test name cannot hold.
      return std::string(param_info.param.name);
    });

TEST(Utf8Validity, AcceptsWellFormedAndRejectsIllFormed) {
  EXPECT_TRUE(platform::is_valid_utf8(""));
  EXPECT_TRUE(platform::is_valid_utf8("ascii \xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(platform::is_valid_utf8("\xff"));
  EXPECT_FALSE(platform::is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(platform::is_valid_utf8("\xc0\x80"));      // overlong NUL
  EXPECT_FALSE(platform::is_valid_utf8("ok\xe2\x82"));    // cut short at the end
}

TEST(LowerCase, UsesTheUnicodeDefaultFullMapping) {
  using helper::text::lower_case;
  EXPECT_EQ(lower_case("Player_1"), "player_1");
  EXPECT_EQ(lower_case("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
  EXPECT_EQ(lower_case("\xc4\xb0"), "i\xcc\x87");                   // İ -> i + U+0307
  EXPECT_EQ(lower_case("I"), "i");                                  // no Turkish rule
  // The same capital sigma maps by position: after other letters at the end of the word it becomes
  // cf 82, while alone, as in the next check, it becomes cf 83.
  EXPECT_EQ(lower_case("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");
  EXPECT_EQ(lower_case("\xce\xa3"), "\xcf\x83");    // a lone capital sigma is not final
  EXPECT_EQ(lower_case("A\xff"), "a\xef\xbf\xbd");  // ill-formed input becomes U+FFFD
}

TEST(StripWhitespace, StripsUnicodeWhiteSpaceAndSeparatorControlsAtBothEnds) {
  using helper::text::strip_whitespace;
  EXPECT_EQ(strip_whitespace(" \t0.5\n"), "0.5");
  EXPECT_EQ(strip_whitespace("\xc2\xa0\xe3\x80\x80value\xe2\x80\xa8"),
            "value");  // NBSP, U+3000, U+2028
  // The literal is split because 'a' is a hex digit and would otherwise be read as part of \x1d.
  EXPECT_EQ(strip_whitespace("\x1c\x1d"
                             "a b\x1e\x1f\x0b\x0c"),
            "a b");
  EXPECT_EQ(strip_whitespace("\xc2\x85x\xc2\x85"), "x");          // NEL
  EXPECT_EQ(strip_whitespace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space stays
  // Only the two ends are stripped; whitespace between other characters stays, line breaks
  // included.
  EXPECT_EQ(strip_whitespace("a \n b"), "a \n b");
  EXPECT_EQ(strip_whitespace(" \n\t "), "");
}

TEST(NormalizeLineEnds, TurnsCrLfAndLoneCrIntoLf) {
  using helper::text::normalize_line_ends;
  EXPECT_EQ(normalize_line_ends("a\r\nb"), "a\nb");
  EXPECT_EQ(normalize_line_ends("a\rb\r"), "a\nb\n");
  // The first CR stands alone and the second pairs with the LF, so "\r\r\n" gives two line ends,
  // not three.
  EXPECT_EQ(normalize_line_ends("a\r\r\nb\n"), "a\n\nb\n");
}

}  // namespace
