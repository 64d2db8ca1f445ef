// The pure rules: target paths from member names on both platforms, name decoding, CRC-32.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zip/codecs.hpp"
#include "zip/member_name.hpp"
#include "zip/member_path.hpp"

namespace {

using platform::Os;
using Parts = std::vector<std::string>;

// `text` quoted, every byte outside printable ASCII as \xNN, so that a row prints safely where
// tests are listed. (GCC 12 does not see the calls from the printers that gtest instantiates.)
[[maybe_unused]] std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      constexpr char HEX[] = "0123456789ABCDEF";
      out += "\\x";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out + "\"";
}

struct PathCase {
  std::string label;
  std::string name;
  Parts posix;
  Parts windows;
};

void PrintTo(const PathCase& row, std::ostream* out) {
  *out << quoted(row.name);
}

const std::vector<PathCase> PATH_CASES = {
    {"Nested", "a/b/c.txt", {"a", "b", "c.txt"}, {"a", "b", "c.txt"}},
    {"Directory", "dir/", {"dir"}, {"dir"}},
    {"Empty", "", {}, {}},
    {"Slash", "/", {}, {}},
    {"DotSlash", "./", {}, {}},
    {"Absolute", "/etc/passwd", {"etc", "passwd"}, {"etc", "passwd"}},
    {"ClimbsOut", "../../x", {"x"}, {"x"}},
    {"ClimbsBetween", "../../x/../y", {"x", "y"}, {"x", "y"}},
    {"DotsAndDoubledSlashes", "a/./b//c", {"a", "b", "c"}, {"a", "b", "c"}},
    // Backslashes separate only on Windows.
    {"BackslashClimb", "..\\..\\x", {"..\\..\\x"}, {"x"}},
    {"MixedSeparators", "a\\b/c", {"a\\b", "c"}, {"a", "b", "c"}},
    // Drive letters and UNC prefixes are dropped on Windows; elsewhere a colon is a character.
    {"DriveAbsolute", "C:/Windows/x", {"C:", "Windows", "x"}, {"Windows", "x"}},
    {"DriveRelative", "c:x", {"c:x"}, {"x"}},
    {"DriveThenClimb", "C:\\..\\x", {"C:\\..\\x"}, {"x"}},
    {"DigitIsNoDrive", "1:x", {"1:x"}, {"1_x"}},
    {"UncBackslashes", "\\\\server\\share\\f", {"\\\\server\\share\\f"}, {"f"}},
    {"Unc", "//server/share/f", {"server", "share", "f"}, {"f"}},
    {"UncShareOnly", "//server/share", {"server", "share"}, {}},
    {"UncServerOnly", "//server", {"server"}, {"server"}},
    {"UncWithoutShare", "//server//f", {"server", "f"}, {"server", "f"}},
    // Reserved characters and trailing dots on Windows.
    {"ReservedCharacters", "ab:c|d?.txt.", {"ab:c|d?.txt."}, {"ab_c_d_.txt"}},
    {"ReservedOnly", "<>\"*/x", {"<>\"*", "x"}, {"____", "x"}},
    {"TrailingDots", "dir./file..", {"dir.", "file.."}, {"dir", "file"}},
    {"OnlyDots", ".../x", {"...", "x"}, {"x"}},
    {"SpaceDot", "a/ ./b", {"a", " .", "b"}, {"a", " ", "b"}},
};

class MemberPathParts : public testing::TestWithParam<PathCase> {};

TEST_P(MemberPathParts, StayInsideTheRoot) {
  EXPECT_EQ(zip::member_path_parts(GetParam().name, Os::posix), GetParam().posix);
  EXPECT_EQ(zip::member_path_parts(GetParam().name, Os::windows), GetParam().windows);
}

INSTANTIATE_TEST_SUITE_P(, MemberPathParts, testing::ValuesIn(PATH_CASES),
                         [](const testing::TestParamInfo<PathCase>& row) {
                           return row.param.label;
                         });

TEST(NamesDirectory, OnlyATrailingForwardSlashMakesADirectory) {
  EXPECT_TRUE(zip::names_directory("d/"));
  EXPECT_TRUE(zip::names_directory("/"));
  EXPECT_FALSE(zip::names_directory("d"));
  EXPECT_FALSE(zip::names_directory("d\\"));
  EXPECT_FALSE(zip::names_directory(""));
}

struct NameCase {
  std::string label;
  std::string raw;
  bool utf8;
  std::optional<std::string> decoded;
};

void PrintTo(const NameCase& row, std::ostream* out) {
  *out << quoted(row.raw);
}

using std::nullopt;
using namespace std::string_literals;

const std::vector<NameCase> NAME_CASES = {
    {"Ascii", "plain/name.txt", false, "plain/name.txt"},
    {"CodePage437", "caf\x82/\x94\xe1.txt", false, "caf\u00e9/\u00f6\u00df.txt"},
    {"CodePage437Edges", "\x80\xb0\xff", false, "\u00c7\u2591\u00a0"},
    // Control characters stay themselves (ICU's IBM table would swap these three).
    {"ControlCharacters", "\x1a\x1c\x7f", false, "\x1a\x1c\x7f"},
    // Flagged names are taken as they are; unflagged UTF-8 bytes are read as CP437.
    {"FlaggedUtf8", "gr\xc3\xbc\xc3\x9f\x65", true, "gr\u00fc\u00dfe"},
    {"UnflaggedUtf8", "gr\xc3\xbc", false, "gr\u251c\u255d"},
    {"FourByteUtf8", "\xf0\x9f\x98\x80", true, "\U0001F600"},
    {"NulUnflagged", "real.txt\0ignored"s, false, "real.txt"},
    {"NulFlagged", "real.txt\0ignored"s, true, "real.txt"},
    // Malformed UTF-8, also after a NUL: the whole stored name must decode.
    {"MalformedAfterNul", "a\0\xff"s, true, nullopt},
    {"BadContinuation", "bad\xc3(", true, nullopt},
    {"OverlongTwoBytes", "\xc0\xaf", true, nullopt},
    {"OverlongThreeBytes", "\xe0\x80\xaf", true, nullopt},
    {"Surrogate", "\xed\xa0\x80", true, nullopt},
    {"AboveUnicode", "\xf4\x90\x80\x80", true, nullopt},
    {"CutShort", "\xe2\x82", true, nullopt},
    {"StrayContinuation", "\x80", true, nullopt},
};

class DecodeMemberName : public testing::TestWithParam<NameCase> {};

TEST_P(DecodeMemberName, Utf8WhenFlaggedElseCodePage437CutAtNul) {
  EXPECT_EQ(zip::decode_member_name(GetParam().raw, GetParam().utf8), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(, DecodeMemberName, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& row) {
                           return row.param.label;
                         });

TEST(Crc32, IsTheZipChecksumAndContinuesAcrossBlocks) {
  const std::string text = "123456789";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_EQ(zip::crc32(0, bytes), 0xCBF43926U);
  EXPECT_EQ(zip::crc32(zip::crc32(0, bytes.first(4)), bytes.subspan(4)), 0xCBF43926U);
}

}  // namespace
