// The text of a failure reads the same on every platform: the logs quote it after the path, and
// Windows' own words ("Access denied", "File not found") would differ from the POSIX ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;

// ---- Windows system error codes ------------------------------------------------------------

struct WindowsCode {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* label;
  // A plain integer type, so the table needs no Windows header and runs on every host.
  unsigned long code;
  std::errc condition;
  const char* text;
};

class WindowsErrorCode : public testing::TestWithParam<WindowsCode> {};

// Equality of two error codes compares category as well as value, so the converted code must be in
// the generic category: 5 has to come out as generic permission_denied, not as a system error that
// merely maps to it. The text is compared with a literal, which pins the wording itself.
TEST_P(WindowsErrorCode, ReadsAsThePosixError) {
  const WindowsCode& row = GetParam();
  const std::error_code error = platform::from_windows_error(row.code);
  EXPECT_EQ(error, std::make_error_code(row.condition));
  EXPECT_EQ(error.message(), row.text);
}

// Several codes may share one condition: 2 and 3 both read as a missing file, 39 and 112 as a full
// disk.
const WindowsCode WINDOWS_CODES[] = {
    {"FileNotFound", 2, std::errc::no_such_file_or_directory, "No such file or directory"},
    {"PathNotFound", 3, std::errc::no_such_file_or_directory, "No such file or directory"},
    {"AccessDenied", 5, std::errc::permission_denied, "Permission denied"},
    {"SharingViolation", 32, std::errc::device_or_resource_busy, "Device or resource busy"},
    {"HandleDiskFull", 39, std::errc::no_space_on_device, "No space left on device"},
    {"DiskFull", 112, std::errc::no_space_on_device, "No space left on device"},
    {"FileExists", 80, std::errc::file_exists, "File exists"},
    {"AlreadyExists", 183, std::errc::file_exists, "File exists"},
    {"DirectoryNotEmpty", 145, std::errc::directory_not_empty, "Directory not empty"},
    {"DirectoryNameInvalid", 267, std::errc::not_a_directory, "Not a directory"},
    {"BadExeFormat", 193, std::errc::executable_format_error, "Exec format error"},
};

INSTANTIATE_TEST_SUITE_P(Codes, WindowsErrorCode, testing::ValuesIn(WINDOWS_CODES),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(WindowsErrorCodes, ACodeWithoutAPosixCounterpartStaysTheSystems) {
  constexpr unsigned long ERROR_TIMEOUT = 1460;
  // The number has to survive unchanged in the system category, so that 1460 can still be looked
  // up.
  EXPECT_EQ(platform::from_windows_error(ERROR_TIMEOUT),
            std::error_code(1460, std::system_category()));
}

// ---- failures of the file operations ------------------------------------------------------

class FileFailureText : public testing::Test {
 protected:
  // How a failure names `path`.
  static std::string shown(const fs::path& path) { return platform::to_utf8(path); }

  // The text after "<path>: " of the failure that `operation` throws, or why there is none.
  template <typename Operation>
  static std::string failure_text(const std::string& path, Operation operation) {
    // Only std::system_error and what derives from it is turned into text; another exception
    // leaves the helper and fails the test.
    try {
      operation();
    } catch (const std::system_error& failure) {
      const std::string what = failure.what();
      const std::string prefix = path + ": ";
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test. On a mismatch the whole message is returned, and the failed comparison then shows
      // it.
      if (what.rfind(prefix, 0) != 0) return "not naming the path: " + what;
      return what.substr(prefix.size());
    }
    return "no failure";
  }

  // Made anew for each test, so the names used below never collide.
  test_support::TempDir dir_;
};

TEST_F(FileFailureText, AMissingFileIsNoSuchFile) {
  const fs::path missing = dir_.path() / "missing";
  EXPECT_EQ(failure_text(shown(missing), [&] { (void)platform::read_file_or_throw(missing); }),
            "No such file or directory");
}

// The same directory goes through all three operations in turn, so the checks at the end cover
// what any of them might have left.
TEST_F(FileFailureText, ADirectoryIsADirectoryToReadWriteAndAppend) {
  const fs::path directory = dir_.path() / "directory";
  fs::create_directory(directory);
  const std::string name = shown(directory);
  EXPECT_EQ(failure_text(name, [&] { (void)platform::read_file_or_throw(directory); }),
            "Is a directory");
  EXPECT_EQ(failure_text(name, [&] { platform::replace_file_or_throw(directory, "value"); }),
            "Is a directory");
  EXPECT_EQ(failure_text(name, [&] { platform::append_to_file_or_throw(directory, "line\n"); }),
            "Is a directory");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "directory"));
  // The parent must hold just the directory itself; a temporary file left beside the target by the
  // replacement would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

// The path runs through a regular file, so the lookup fails before its last part, and the text
// must differ from that of a missing file.
TEST_F(FileFailureText, AFileOnTheWayIsNotADirectory) {
  test_support::write_all(dir_.path() / "file", "a file");
  const fs::path below = dir_.path() / "file" / "value";
  const std::string name = shown(below);
  EXPECT_EQ(failure_text(name, [&] { (void)platform::read_file_or_throw(below); }),
            "Not a directory");
  EXPECT_EQ(failure_text(name, [&] { platform::replace_file_or_throw(below, "value"); }),
            "Not a directory");
  EXPECT_EQ(failure_text(name, [&] { platform::append_to_file_or_throw(below, "line\n"); }),
            "Not a directory");
}

// The error-code forms give the failure that the throwing forms throw, and throw nothing.
TEST_F(FileFailureText, TheErrorCodeFormsGiveTheFailure) {
  fs::create_directory(dir_.path() / "directory");
  const fs::path directory = dir_.path() / "directory";
  // Starts non-empty because the last check wants exactly the file's text: a successful read has
  // to replace what the string holds.
  std::string content = "stale";
  // Comparing with std::errc goes through error conditions, so an equivalent code of another
  // category would match too, unlike in the table test above.
  EXPECT_EQ(platform::read_file(dir_.path() / "missing", content),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::read_file(directory, content), std::errc::is_a_directory);
  EXPECT_EQ(platform::replace_file(directory, "value"), std::errc::is_a_directory);
  EXPECT_EQ(platform::append_to_file(directory, "line\n"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_empty(directory));

  test_support::write_all(dir_.path() / "file", "a file");
  // A default error_code is 0 in the system category, and a 0 in the generic category would
  // compare unequal.
  EXPECT_EQ(platform::read_file(dir_.path() / "file", content), std::error_code());
  EXPECT_EQ(content, "a file");
}

}  // namespace
