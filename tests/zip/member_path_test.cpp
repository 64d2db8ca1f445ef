// The pure rules: target paths from member names on both platforms, name decoding, CRC-32.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zip/member_name.hpp"
#include "zip/member_path.hpp"
#include "zip/codecs.hpp"

namespace {

using platform::Os;
using Parts = std::vector<std::string>;

struct PathCase {
  std::string name;
  Parts posix;
  Parts windows;
};

TEST(MemberPathParts, KeepEveryMemberInsideTheRootOnBothPlatforms) {
  const std::vector<PathCase> cases = {
      {"a/b/c.txt", {"a", "b", "c.txt"}, {"a", "b", "c.txt"}},
      {"dir/", {"dir"}, {"dir"}},
      {"", {}, {}},
      {"/", {}, {}},
      {"./", {}, {}},
      {"/etc/passwd", {"etc", "passwd"}, {"etc", "passwd"}},
      {"../../x", {"x"}, {"x"}},
      {"../../x/../y", {"x", "y"}, {"x", "y"}},
      {"a/./b//c", {"a", "b", "c"}, {"a", "b", "c"}},
      // Backslashes separate only on Windows.
      {"..\\..\\x", {"..\\..\\x"}, {"x"}},
      {"a\\b/c", {"a\\b", "c"}, {"a", "b", "c"}},
      // Drive letters and UNC prefixes are dropped on Windows; elsewhere a colon is a character.
      {"C:/Windows/x", {"C:", "Windows", "x"}, {"Windows", "x"}},
      {"c:x", {"c:x"}, {"x"}},
      {"C:\\..\\x", {"C:\\..\\x"}, {"x"}},
      {"1:x", {"1:x"}, {"1_x"}},
      {"\\\\server\\share\\f", {"\\\\server\\share\\f"}, {"f"}},
      {"//server/share/f", {"server", "share", "f"}, {"f"}},
      {"//server/share", {"server", "share"}, {}},
      {"//server", {"server"}, {"server"}},
      {"//server//f", {"server", "f"}, {"server", "f"}},
      // Reserved characters and trailing dots on Windows.
      {"ab:c|d?.txt.", {"ab:c|d?.txt."}, {"ab_c_d_.txt"}},
      {"<>\"*/x", {"<>\"*", "x"}, {"____", "x"}},
      {"dir./file..", {"dir.", "file.."}, {"dir", "file"}},
      {".../x", {"...", "x"}, {"x"}},
      {"a/ ./b", {"a", " .", "b"}, {"a", " ", "b"}},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(zip::member_path_parts(c.name, Os::posix), c.posix) << "name: " << c.name;
    EXPECT_EQ(zip::member_path_parts(c.name, Os::windows), c.windows) << "name: " << c.name;
  }
}

TEST(MemberPathParts, OnlyATrailingForwardSlashMakesADirectory) {
  EXPECT_TRUE(zip::names_directory("d/"));
  EXPECT_TRUE(zip::names_directory("/"));
  EXPECT_FALSE(zip::names_directory("d"));
  EXPECT_FALSE(zip::names_directory("d\\"));
  EXPECT_FALSE(zip::names_directory(""));
}

struct NameCase {
  std::string raw;
  bool utf8;
  std::optional<std::string> decoded;
};

TEST(DecodeMemberName, ReadsUtf8WhenFlaggedElseCodePage437AndCutsAtNul) {
  using std::nullopt;
  using namespace std::string_literals;
  const std::vector<NameCase> cases = {
      {"plain/name.txt", false, "plain/name.txt"},
      {"caf\x82/\x94\xe1.txt", false, "caf\u00e9/\u00f6\u00df.txt"},
      {"\x80\xb0\xff", false, "\u00c7\u2591\u00a0"},
      // Control characters stay themselves (ICU's IBM table would swap these three).
      {"\x1a\x1c\x7f", false, "\x1a\x1c\x7f"},
      // Flagged names are taken as they are; unflagged UTF-8 bytes are read as CP437.
      {"gr\xc3\xbc\xc3\x9f\x65", true, "gr\u00fc\u00dfe"},
      {"gr\xc3\xbc", false, "gr\u251c\u255d"},
      {"\xf0\x9f\x98\x80", true, "\U0001F600"},
      {"real.txt\0ignored"s, false, "real.txt"},
      {"real.txt\0ignored"s, true, "real.txt"},
      // Malformed UTF-8, also after a NUL: the whole stored name must decode.
      {"a\0\xff"s, true, nullopt},
      {"bad\xc3(", true, nullopt},
      {"\xc0\xaf", true, nullopt},          // overlong
      {"\xe0\x80\xaf", true, nullopt},      // overlong
      {"\xed\xa0\x80", true, nullopt},      // surrogate
      {"\xf4\x90\x80\x80", true, nullopt},  // above U+10FFFF
      {"\xe2\x82", true, nullopt},          // cut short
      {"\x80", true, nullopt},              // stray continuation byte
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(zip::decode_member_name(c.raw, c.utf8), c.decoded) << "raw: " << c.raw;
  }
}

TEST(Crc32, IsTheZipChecksumAndContinuesAcrossBlocks) {
  const std::string text = "123456789";
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_EQ(zip::crc32(0, bytes), 0xCBF43926U);
  EXPECT_EQ(zip::crc32(zip::crc32(0, bytes.first(4)), bytes.subspan(4)),
            0xCBF43926U);
}

}  // namespace
