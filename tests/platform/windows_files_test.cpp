// The file operations where Windows differs from POSIX: read-only files, which Windows will not
// replace or delete, removing whole trees without the standard library, and (Windows only)
// files that another program holds open for a moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "support/no_permission_override.hpp"
#include "support/temp_cwd.hpp"

#ifdef _WIN32
#include <chrono>
#include <functional>
#include <ostream>

#include "support_windows/held_file.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;

// Read-only for everyone: on Windows the read-only attribute.
void make_read_only(const fs::path& path) {
  // Replaces the whole permission set, as fs::permissions does by default, so a write bit that the
  // file had is cleared.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// googletest builds a new fixture for each test, so no test sees another's entries; the held-file
// tests at the end derive from it as well.
class WindowsFiles : public testing::Test {
 protected:
  test_support::TempDir dir_;
};

TEST_F(WindowsFiles, AReadOnlyValueFileIsNotReplacedAndKeepsItsContent) {
  // Where permissions are not enforced the replacement could succeed, so the test is skipped
  // instead of failing.
  const test_support::NoPermissionOverride no_override;
  if (!no_override.enforced()) GTEST_SKIP() << "permissions cannot be enforced here";
  const fs::path file = dir_.path() / "value";
  write_all(file, "old");
  make_read_only(file);
  const std::string path = platform::to_utf8(file);

  try {
    platform::replace_file_or_throw(file, "new");
    // Records the failure without leaving the test, so the checks of content and leftovers below
    // still run.
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(std::string(failure.what()), path + ": Permission denied");
  }
  EXPECT_EQ(read_all(file), "old");
  // Counts the directory's entries from begin to end; the one expected is the value file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

// ---- removing entries and trees ------------------------------------------------------------

TEST_F(WindowsFiles, ATreeHoldingReadOnlyFilesIsRemovedWhole) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "sub" / "empty");
  write_all(tree / "top.txt", "top");
  write_all(tree / "sub" / "deep.txt", "deep");
  make_read_only(tree / "top.txt");
  make_read_only(tree / "sub" / "deep.txt");
#ifdef _WIN32
  // Windows refuses to remove a read-only directory too; POSIX systems then refuse to remove
  // what lies in it, so only Windows gets one.
  make_read_only(tree / "sub" / "empty");
#endif

  // A default error_code is 0 in the system category, and EXPECT_EQ compares both value and
  // category.
  EXPECT_EQ(platform::remove_tree(tree), std::error_code());
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

TEST_F(WindowsFiles, AReadOnlyFileIsRemovedAlone) {
  write_all(dir_.path() / "file", "content");
  make_read_only(dir_.path() / "file");
  EXPECT_EQ(platform::remove_entry(dir_.path() / "file"), std::error_code());
  EXPECT_FALSE(fs::exists(dir_.path() / "file"));
}

TEST_F(WindowsFiles, RemovingNothingSucceedsAndADirectoryWithContentIsNotRemovedAlone) {
  EXPECT_EQ(platform::remove_entry(dir_.path() / "missing"), std::error_code());
  EXPECT_EQ(platform::remove_tree(dir_.path() / "missing"), std::error_code());
  fs::create_directory(dir_.path() / "full");
  write_all(dir_.path() / "full" / "file", "content");
  // Compared with an errc as a condition, so the platform's own error number may differ as long as
  // it maps to this one.
  EXPECT_EQ(platform::remove_entry(dir_.path() / "full"), std::errc::directory_not_empty);
  EXPECT_EQ(read_all(dir_.path() / "full" / "file"), "content");
}

TEST_F(WindowsFiles, RemovingATreeRemovesALinkInItWithoutFollowingIt) {
  fs::create_directory(dir_.path() / "outside");
  write_all(dir_.path() / "outside" / "kept.txt", "kept");
  fs::create_directory(dir_.path() / "tree");
  std::error_code error;
  // Taking the error_code keeps this from throwing where links may not be made, so the test can be
  // skipped with the reason.
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "tree" / "link", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  EXPECT_EQ(platform::remove_tree(dir_.path() / "tree"), std::error_code());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "tree")));
  EXPECT_EQ(read_all(dir_.path() / "outside" / "kept.txt"), "kept");
}

// ---- paths longer than MAX_PATH -------------------------------------------------------------

TEST_F(WindowsFiles, EveryOperationWorksBeyondMaxPath) {
  fs::path deep = dir_.path();
  // Each level adds 11 characters (a separator and "directory0" to "directory9"), so 30 levels add
  // 330 to the temporary directory's path, well past MAX_PATH's 260.
  for (int level = 0; level < 30; ++level) deep /= "directory" + std::to_string(level % 10);
  fs::create_directories(deep);
  const std::string value = platform::to_utf8(deep / "value");
  ASSERT_GT(value.size(), 300U);

  platform::replace_file_or_throw(deep / "value", "first");
  platform::replace_file_or_throw(deep / "value", "second");
  platform::append_to_file_or_throw(deep / "value", " and more");
  const std::string line_end(platform::line_end(platform::host_os));
  // The content so far, "second and more", has no line end, so own_line must put one before
  // "last"; the plain append above joined its text directly to "second".
  platform::append_to_file_or_throw(deep / "value", "last" + line_end,
                                    platform::LineStart::own_line);
  EXPECT_EQ(platform::read_file_or_throw(deep / "value"),
            "second and more" + line_end + "last" + line_end);
  EXPECT_EQ(platform::rename_entry(deep / "value", deep / "renamed"), std::error_code());
  std::vector<fs::path> names;
  EXPECT_EQ(platform::list_directory(deep, names), std::error_code());
  // The listing gives bare names, not paths joined to the directory.
  EXPECT_EQ(names, std::vector<fs::path>{"renamed"});
  EXPECT_EQ(platform::remove_entry(deep / "renamed"), std::error_code());
  // The chain starts with directory0 (level 0), so removing that takes all 30 levels and must
  // leave the temporary directory empty.
  EXPECT_EQ(platform::remove_tree(dir_.path() / "directory0"), std::error_code());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

#ifdef _WIN32
TEST(ExtendedLengthPath, IsTheFullVerbatimFormOfALongPathAndLeavesShortOnesAlone) {
  const std::wstring tail = std::wstring(250, L'x');
  EXPECT_EQ(platform::extended_length_path(LR"(C:/dir/./sub/../)" + tail).native(),
            LR"(\\?\C:\dir\)" + tail);
  EXPECT_EQ(platform::extended_length_path(LR"(\\server\share\)" + tail).native(),
            LR"(\\?\UNC\server\share\)" + tail);
  // A short path comes back unchanged, even its ".." unresolved.
  EXPECT_EQ(platform::extended_length_path(LR"(C:\short\..\path)").native(),
            LR"(C:\short\..\path)");
}
#endif

// ---- files held open for a moment ----------------------------------------------------------

#ifdef _WIN32

using namespace std::chrono_literals;
using test_support::HeldFile;

// One operation to try on a held file. Both functions get the same directory, and `gone` is
// relative to it.
struct HeldCase {
  const char* label;
  // Makes what the operation works on under the directory given, and gives the file to hold.
  std::function<fs::path(const fs::path&)> prepare;
  std::function<std::error_code(const fs::path&)> operation;
  const char* gone;  // what the operation removes or renames away
};

const HeldCase HELD_CASES[] = {
    {"RemoveEntry",
     [](const fs::path& dir) {
       write_all(dir / "file", "content");
       return dir / "file";
     },
     [](const fs::path& dir) { return platform::remove_entry(dir / "file"); }, "file"},
    {"RemoveTree",
     [](const fs::path& dir) {
       fs::create_directories(dir / "tree" / "sub");
       write_all(dir / "tree" / "sub" / "file", "content");
       // The held file lies two levels down, so the removal meets it inside the tree while `gone`
       // names the top.
       return dir / "tree" / "sub" / "file";
     },
     [](const fs::path& dir) { return platform::remove_tree(dir / "tree"); }, "tree"},
    {"RenameEntry",
     [](const fs::path& dir) {
       write_all(dir / "file", "content");
       return dir / "file";
     },
     [](const fs::path& dir) { return platform::rename_entry(dir / "file", dir / "renamed"); },
     "file"},
};

// googletest finds this by argument-dependent lookup, so it must stay in HeldCase's namespace;
// failures then show the label instead of raw bytes.
void PrintTo(const HeldCase& held, std::ostream* out) {
  *out << held.label;
}

class HeldFileOperation : public WindowsFiles, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldFileOperation, SucceedsOnceAHolderLetsGoWithinAMoment) {
  const HeldCase& held = GetParam();
  const fs::path file = held.prepare(dir_.path());
  std::error_code error;
  {
    // Lives only in this block, so the holder is destroyed before the result is checked.
    const HeldFile holder(file, 300ms);
    error = held.operation(dir_.path());
  }
  EXPECT_EQ(error, std::error_code()) << error.message();
  EXPECT_FALSE(fs::exists(dir_.path() / held.gone));
}

TEST_P(HeldFileOperation, FailsAsBusyWhileAHolderKeepsItOpen) {
  const HeldCase& held = GetParam();
  const fs::path file = held.prepare(dir_.path());
  std::error_code error;
  {
    // With the 300ms above, this brackets how long an operation may keep trying: it must outlast
    // the short hold and give up before the long one ends.
    const HeldFile holder(file, 5s);
    error = held.operation(dir_.path());
  }
  EXPECT_EQ(error, std::errc::device_or_resource_busy) << error.message();
  // Read under the old name once the holder is gone: a failed removal or rename must leave the
  // file in place and whole.
  EXPECT_EQ(read_all(file), "content");
}

// Labels become the ends of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, HeldFileOperation, testing::ValuesIn(HELD_CASES),
                         [](const auto& row) { return std::string(row.param.label); });

#endif  // _WIN32

}  // namespace
