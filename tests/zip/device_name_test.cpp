// Windows' reserved device names: the rule that recognises them in a path part, and the
// extraction, which refuses on Windows a member whose path holds one before anything of it is
// written, and writes it as an ordinary file elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_cwd.hpp"
#include "zip/extract.hpp"
#include "zip/member_path.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Os;

// Each label becomes part of a test's name below, so it has to be unique and made of letters,
// digits or underscores; the part itself may hold spaces, dots or raw bytes and is not fit for
// that.
struct NameCase {
  const char* label;
  std::string part;
  bool device;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// NameCase; a failing row then prints its label instead of a dump of the struct.
void PrintTo(const NameCase& row, std::ostream* out) {
  *out << row.label;
}

class DeviceName : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceName, IsRecognised) {
  EXPECT_EQ(zip::is_device_name(GetParam().part), GetParam().device);
}

// Rows come in near pairs that mark the edge of the rule: COM with a superscript one (bytes C2 B9)
// is a device and with a superscript four (E2 81 B4) is not. The dot after \xB3 ends that hex
// escape; a hex digit there would be read as part of it.
const NameCase NAME_CASES[] = {
    {"Con", "CON", true},
    {"Prn", "PRN", true},
    {"Aux", "AUX", true},
    {"Nul", "NUL", true},
    {"LowerCase", "nul", true},
    {"MixedCase", "Com1", true},
    {"Lpt9", "LPT9", true},
    {"WithExtension", "nul.txt", true},
    {"WithTwoExtensions", "Com1.tar.gz", true},
    {"SpacesBeforeTheExtension", "CON .txt", true},
    {"TrailingSpaces", "aux  ", true},
    {"TrailingDotAndSpace", "prn. ", true},
    {"SuperscriptOne", "COM\xC2\xB9", true},
    {"SuperscriptThreeWithExtension", "lpt\xC2\xB3.log", true},
    {"PortZero", "COM0", false},
    {"PortTen", "COM10", false},
    {"SuperscriptFour", "COM\xE2\x81\xB4", false},
    {"NoPort", "LPT", false},
    {"LongerWord", "CONSOLE", false},
    {"Null", "NULL", false},
    {"LetterBefore", "xCON", false},
    {"LeadingSpace", " CON", false},
    {"ReplacedColon", "CON_", false},
    {"DeviceAfterTheDot", "readme.con", false},
    {"Empty", "", false},
};

INSTANTIATE_TEST_SUITE_P(Parts, DeviceName, testing::ValuesIn(NAME_CASES),
                         [](const auto& row) { return std::string(row.param.label); });

// Both "nul.txt" and "CON" are devices, so getting "nul.txt" shows that the search goes in path
// order and returns the whole part, extension included.
TEST(DeviceNamePart, IsTheFirstDevicePartOnWindowsAndNoneElsewhere) {
  const std::vector<std::string> parts = {"data", "nul.txt", "CON"};
  EXPECT_EQ(zip::device_name_part(parts, Os::windows), std::optional<std::string_view>("nul.txt"));
  EXPECT_EQ(zip::device_name_part(parts, Os::posix), std::nullopt);
  EXPECT_EQ(zip::device_name_part(std::vector<std::string>{"data", "console"}, Os::windows),
            std::nullopt);
  // The trailing dot that the member path cuts leaves the device's bare name.
  EXPECT_EQ(zip::device_name_part(zip::member_path_parts("a/NUL./b", Os::windows), Os::windows),
            std::optional<std::string_view>("NUL"));
}

// ---- extraction -------------------------------------------------------------------------------

class DeviceNameExtraction : public testing::Test {
 protected:
  DeviceNameExtraction() {
    fs::create_directory(root());
    // The device member stands between two ordinary ones, so the test can tell what happens before
    // it from what happens after it.
    zip_test::write_zip(archive(), {{"first.txt", "before"},
                                    {"data/sub/Com1.log", "for the port"},
                                    {"last.txt", "after"}});
  }
  [[nodiscard]] fs::path root() const { return dir_.path() / "root"; }
  [[nodiscard]] fs::path archive() const { return dir_.path() / "update.zip"; }

  // Members are initialised before the constructor body runs, so root() and archive() can already
  // be used there.
  test_support::TempDir dir_;
};

TEST_F(DeviceNameExtraction, IsRefusedOnWindowsBeforeAnythingOfTheMemberIsWritten) {
  if (platform::host_os != Os::windows) {
    zip::extract_archive(archive(), root());
    EXPECT_EQ(test_support::read_all(root() / "data" / "sub" / "Com1.log"), "for the port")
        << "an ordinary name elsewhere";
    // The rest of the test holds for Windows only, where the extraction has to fail.
    return;
  }
  try {
    zip::extract_archive(archive(), root());
    FAIL() << "a member named for a device was extracted";
  } catch (const zip::BadArchive& failure) {
    FAIL() << "not a damaged archive: " << failure.what();
  } catch (const zip::Failure& failure) {
    EXPECT_EQ(failure.reason(), zip::Reason::device_name);
    // Member positions count from 0, so the second of the three members is 1.
    EXPECT_EQ(failure.member(), (zip::MemberRef{1, "data/sub/Com1.log"}));
    EXPECT_EQ(std::string(failure.what()),
              platform::to_utf8(archive()) +
                  ": member \"data/sub/Com1.log\": \"Com1.log\" is a reserved device name on "
                  "Windows");
  }
  // The member before the refused one stays extracted: the refusal comes when its turn is reached,
  // not ahead of the whole archive.
  EXPECT_EQ(test_support::read_all(root() / "first.txt"), "before");
  EXPECT_FALSE(fs::exists(root() / "data")) << "not even the member's directories are made";
  EXPECT_FALSE(fs::exists(root() / "last.txt"));
}

}  // namespace
