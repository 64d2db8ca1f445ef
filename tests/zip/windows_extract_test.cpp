// Extraction where Windows differs from POSIX: names outside ASCII, which Windows keeps in
// UTF-16, and (Windows only) a target that another program (an antivirus scanner, an indexer)
// holds open for a moment when its new content is put in place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"
#include "zip/extract.hpp"
#include "zip/failure.hpp"
#include "zip/member_path.hpp"
#include "zip/zip_writer.hpp"

#ifdef _WIN32
#include "support_windows/held_file.hpp"
#include "support_windows/short_name.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_all;
using test_support::write_all;

// Each test gets its own temporary directory, in which update.zip stands beside the root and not
// in it, so a listing of the root shows what extraction put there and not the archive.
class WindowsExtract : public testing::Test {
 protected:
  // dir_ is a member, so it is constructed before this body runs and root() can already be used
  // here.
  WindowsExtract() { fs::create_directory(root()); }

  [[nodiscard]] fs::path root() const { return dir_.path() / "root"; }
  // The path is the same at every call: a test that calls this twice writes its second archive
  // where the first one stood, so extract one before making the next.
  [[nodiscard]] fs::path archive(const std::vector<zip_test::Member>& members) const {
    const fs::path path = dir_.path() / "update.zip";
    zip_test::write_zip(path, members);
    return path;
  }

  test_support::TempDir dir_;
};

TEST_F(WindowsExtract, NamesOutsideAsciiRoundTripIntoARootOutsideAscii) {
  // The literal is split because a hex escape takes in every hex digit that follows it: unsplit,
  // the c of "code" would become part of \xAF. The e of "es" below needs the same split, while the
  // t after \xA9 in the file name is no hex digit and needs none.
  const std::string root_name =
      "\xC3\xBCn\xC3\xAF"
      "code";  // ünïcode
  const std::string directory =
      "donn\xC3\xA9"
      "es";                                                           // données
  const std::string file = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt";  // été 😀.txt
  // This local root hides the fixture's root(), whose name is plain ASCII. The conversion goes
  // through to_fs_path because a path built from a narrow string on Windows would be read in the
  // active code page, not as UTF-8.
  const fs::path root = dir_.path() / platform::to_fs_path(root_name);
  fs::create_directory(root);
  zip::extract_archive(archive({{directory + "/" + file, "contenu \xC3\xA9"}}), root);

  EXPECT_EQ(read_all(root / platform::to_fs_path(directory) / platform::to_fs_path(file)),
            "contenu \xC3\xA9");
  // Reading the file back converts the names the same way as the extraction's caller does, so it
  // could succeed even with a wrongly converted name. The listing asks the file system which name
  // it holds and compares that with the UTF-8 bytes of the member's directory.
  std::vector<fs::path> names;
  ASSERT_EQ(platform::list_directory(root, names), std::error_code());
  ASSERT_EQ(names.size(), 1U);
  EXPECT_EQ(platform::to_utf8(names.front()), directory);
}

// ---- names Windows cannot hold -------------------------------------------------------------

struct NameFaultCase {
  const char* label;
  std::string part;
  // Empty where Windows can hold the name.
  std::optional<std::errc> fault;
};

void PrintTo(const NameFaultCase& row, std::ostream* out) {
  *out << row.label;
}

// The string constructor that takes a count repeats a single char, while the characters repeated
// here take two and four bytes.
std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// The limit is 255 units. 255 times é is 510 bytes but 255 units, so it fits; 128 times 😀 is 256
// units, one too many; 127 times 😀 and an n is 254 + 1 = 255, which fits again.
const NameFaultCase NAME_FAULT_CASES[] = {
    {"Ordinary", "readme.txt", std::nullopt},
    {"Longest", std::string(255, 'n'), std::nullopt},
    {"OneTooLong", std::string(256, 'n'), std::errc::filename_too_long},
    // Counted in UTF-16 code units, not in bytes: é is one, 😀 two.
    {"TwoByteCharactersCountOnce", repeated("\xC3\xA9", 255), std::nullopt},
    {"FourByteCharactersCountTwice", repeated("\xF0\x9F\x98\x80", 128),
     std::errc::filename_too_long},
    {"FourByteCharactersWithinTheLimit", repeated("\xF0\x9F\x98\x80", 127) + "n", std::nullopt},
    {"FirstControlCharacter", "a\x01", std::errc::invalid_argument},
    {"LastControlCharacter", "\x1F", std::errc::invalid_argument},
    {"TabAndLineBreak", "a\tb\nc", std::errc::invalid_argument},
    {"Delete", "a\x7F", std::nullopt},
};

class WindowsNameFault : public testing::TestWithParam<NameFaultCase> {};

// This runs on every platform, as the function judges the text of the name and needs no Windows
// file system.
TEST_P(WindowsNameFault, IsTheErrorWindowsGives) {
  EXPECT_EQ(zip::windows_name_fault(GetParam().part), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Parts, WindowsNameFault, testing::ValuesIn(NAME_FAULT_CASES),
                         [](const auto& row) { return std::string(row.param.label); });

#ifdef _WIN32

// Refused as Windows refuses them, but the same on every Windows version and under Wine (which
// said "No such file or directory" for a long name, and only once the data was written).
struct RefusedNameCase {
  const char* label;
  std::string member;
  // Where a directory's name is at fault this is the directory alone, not the whole member path,
  // since the failure names the part that could not be made.
  std::string refused_path;  // relative to the root
  std::errc error;
};

void PrintTo(const RefusedNameCase& row, std::ostream* out) {
  *out << row.label;
}

const RefusedNameCase REFUSED_NAME_CASES[] = {
    {"LongFileName", "data/" + std::string(256, 'f'), "data/" + std::string(256, 'f'),
     std::errc::filename_too_long},
    {"LongDirectoryName", std::string(256, 'd') + "/file.txt", std::string(256, 'd'),
     std::errc::filename_too_long},
    {"ControlCharacterInAFileName", "data/a\x01b.txt", "data/a\x01b.txt",
     std::errc::invalid_argument},
};

// The parameter comes through WithParamInterface because WindowsExtract already brings in
// testing::Test; TestWithParam would add it a second time.
class WindowsRefusedName : public WindowsExtract,
                           public testing::WithParamInterface<RefusedNameCase> {};

TEST_P(WindowsRefusedName, FailsNamingTheTargetWithEarlierMembersInPlace) {
  const RefusedNameCase& row = GetParam();
  const fs::path update =
      archive({{"first.txt", "before"}, {row.member, "x"}, {"last.txt", "after"}});
  try {
    zip::extract_archive(update, root());
    FAIL() << "extracted";
  } catch (const zip::BadArchive& failure) {
    FAIL() << "not a damaged archive: " << failure.what();
  } catch (const zip::Failure& failure) {
    EXPECT_EQ(failure.reason(), zip::Reason::file_system);
    EXPECT_EQ(failure.code(), row.error) << failure.what();
    // Members count from zero in archive order: first.txt is 0, the refused one 1.
    EXPECT_EQ(failure.member(), (zip::MemberRef{1, row.member}));
    // make_preferred turns the slash inside refused_path into a backslash, which the expected
    // message has throughout.
    EXPECT_EQ(
        std::string(failure.what()),
        platform::to_utf8((root() / platform::to_fs_path(row.refused_path)).make_preferred()) +
            ": " + std::make_error_code(row.error).message());
  }
  EXPECT_EQ(read_all(root() / "first.txt"), "before");
  EXPECT_FALSE(fs::exists(root() / "last.txt"));
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsRefusedName, testing::ValuesIn(REFUSED_NAME_CASES),
                         [](const auto& row) { return std::string(row.param.label); });

TEST_F(WindowsExtract, ATargetHeldForAMomentGetsItsNewContentOnceLetGo) {
  write_all(root() / "file.txt", "old");
  const fs::path update = archive({{"file.txt", "new"}});
  {
    // The archive is written before the hold begins, so that writing it uses up none of the 300
    // ms.
    const test_support::HeldFile holder(root() / "file.txt", 300ms);
    zip::extract_archive(update, root());
  }
  EXPECT_EQ(read_all(root() / "file.txt"), "new");
}

#endif  // _WIN32

#ifdef _WIN32
// A member named by the short alias of an entry that stands in the root reached that entry and
// replaced it: a player's folder, or a file that an earlier member of the same archive wrote.
TEST_F(WindowsExtract, AMemberNamingAnEntryByItsShortAliasIsRefusedAndTheEntryKept) {
  fs::create_directory(root() / "savegames_of_player");
  write_all(root() / "savegames_of_player" / "slot1.sav", "the player's game");
  write_all(root() / "configuration_of_player.ini", "the player's settings");
  // The names are longer than the 8.3 form, so a volume that makes short names gives them an
  // alias. The alias is asked for, not spelt out, as its number depends on what else the directory
  // holds.
  const auto folder_alias = test_support::short_name(root() / "savegames_of_player");
  const auto file_alias = test_support::short_name(root() / "configuration_of_player.ini");
  if (!folder_alias || !file_alias) GTEST_SKIP() << "this volume makes no short names";
  const std::string folder = platform::to_utf8(fs::path(*folder_alias));
  const std::string file = platform::to_utf8(fs::path(*file_alias));

  // The first member goes through the alias as a directory, the second names a file by it
  // directly.
  for (const std::string& member : {folder + "/slot1.sav", file}) {
    SCOPED_TRACE(member);
    try {
      zip::extract_archive(archive({{"readme.txt", "new"}, {member, "overwritten"}}), root());
      ADD_FAILURE() << "no failure";
    } catch (const zip::Failure& failure) {
      EXPECT_EQ(failure.reason(), zip::Reason::file_system);
      // The reason file_system also covers other failures, so the message has to show that the
      // alias was the cause.
      EXPECT_NE(std::string(failure.what()).find("is the short name of"), std::string::npos)
          << failure.what();
    }
  }
  EXPECT_EQ(read_all(root() / "savegames_of_player" / "slot1.sav"), "the player's game");
  EXPECT_EQ(read_all(root() / "configuration_of_player.ini"), "the player's settings");
}
#endif

}  // namespace
