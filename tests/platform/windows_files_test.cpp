// The file operations where Windows differs from POSIX: read-only files, which Windows will not
// replace or delete. Every case holds on both platforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "support/no_permission_override.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;

// Read-only for everyone: on Windows the read-only attribute.
void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

class WindowsFiles : public testing::Test {
 protected:
  test_support::TempDir dir_;
};

TEST_F(WindowsFiles, AReadOnlyValueFileIsNotReplacedAndKeepsItsContent) {
  const test_support::NoPermissionOverride no_override;
  if (!no_override.enforced()) GTEST_SKIP() << "permissions cannot be enforced here";
  const fs::path file = dir_.path() / "value";
  write_all(file, "old");
  make_read_only(file);
  const std::string path = platform::to_utf8(file);

  try {
    platform::replace_file(path, "new");
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(std::string(failure.what()), path + ": Permission denied");
  }
  EXPECT_EQ(read_all(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
