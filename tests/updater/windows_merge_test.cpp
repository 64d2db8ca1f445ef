// Installing where Windows differs from POSIX: a read-only entry, which Windows will not delete,
// among the replaced entries, in the work directory of an interrupted run, or as the archive.
// The installation runs in this process; its logs go to the working directory. Every case
// holds on both platforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"
#include "updater/merge.hpp"
#include "updater/updater_run.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;

// Read-only for everyone: on Windows the read-only attribute.
void make_read_only(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

class WindowsMerge : public testing::Test {
 protected:
  WindowsMerge() : root_(cwd_.path() / "root") {
    fs::create_directory(root_);
    fs::create_directory(cwd_.path() / "logs");
  }

  [[nodiscard]] fs::path work_dir() const { return root_ / updater::MERGE_WORK_DIR; }
  void write_update(const std::vector<zip_test::Member>& members) const {
    zip_test::write_zip(root_ / "update.zip", members);
  }
  // Installs update.zip as a run would; gives whether the installation completed.
  [[nodiscard]] bool install() const {
    return updater::unpack_update(updater::constants_for(platform::to_utf8(root_)));
  }
  // The error log's lines, for the failure messages of the assertions.
  [[nodiscard]] std::string errors() const {
    const fs::path log = cwd_.path() / "logs" / "error.log";
    return fs::exists(log) ? read_all(log) : std::string();
  }

  test_support::TempCwd cwd_;
  fs::path root_;
};

// ---- read-only entries -----------------------------------------------------------------------

TEST_F(WindowsMerge, AReplacedDirectoryHoldingReadOnlyFilesIsDeleted) {
  fs::create_directories(root_ / "data" / "sub");
  write_all(root_ / "data" / "old.txt", "old");
  write_all(root_ / "data" / "sub" / "deep.txt", "old, deeper");
  make_read_only(root_ / "data" / "old.txt");
  make_read_only(root_ / "data" / "sub" / "deep.txt");
  write_update({{"tarnwick_update/data/new.txt", "new"}});

  ASSERT_TRUE(install()) << errors();

  EXPECT_EQ(read_all(root_ / "data" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(root_ / "data" / "old.txt"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "sub"));
  EXPECT_FALSE(fs::exists(work_dir()));
}

TEST_F(WindowsMerge, AReadOnlyReplacedFileIsDeleted) {
  write_all(root_ / "readme.txt", "old");
  make_read_only(root_ / "readme.txt");
  write_update({{"tarnwick_update/readme.txt", "new"}});

  ASSERT_TRUE(install()) << errors();

  EXPECT_EQ(read_all(root_ / "readme.txt"), "new");
  EXPECT_FALSE(fs::exists(work_dir()));
}

TEST_F(WindowsMerge, AReadOnlyArchiveIsDeleted) {
  write_update({{"tarnwick_update/readme.txt", "new"}});
  make_read_only(root_ / "update.zip");

  ASSERT_TRUE(install()) << errors();

  EXPECT_EQ(read_all(root_ / "readme.txt"), "new");
  EXPECT_FALSE(fs::exists(root_ / "update.zip"));
  EXPECT_FALSE(fs::exists(root_ / "tarnwick_update"));
}

TEST_F(WindowsMerge, ReadOnlyEntriesLeftInTheWorkDirectoryDoNotStopTheNextRun) {
  // An interrupted run: the old data was set aside and the new data got in.
  fs::create_directories(work_dir() / "replaced" / "data");
  write_all(work_dir() / "replaced" / "data" / "old.txt", "old");
  make_read_only(work_dir() / "replaced" / "data" / "old.txt");
  fs::create_directories(work_dir() / "incoming" / "other");
  write_all(work_dir() / "incoming" / "other" / "half.txt", "half a copy");
  make_read_only(work_dir() / "incoming" / "other" / "half.txt");
  fs::create_directory(root_ / "data");
  write_all(root_ / "data" / "new.txt", "new");
  write_update({{"tarnwick_update/readme.txt", "readme"}});

  ASSERT_TRUE(install()) << errors();

  EXPECT_FALSE(fs::exists(work_dir()));
  EXPECT_EQ(read_all(root_ / "data" / "new.txt"), "new");
  EXPECT_EQ(read_all(root_ / "readme.txt"), "readme");
}

}  // namespace
