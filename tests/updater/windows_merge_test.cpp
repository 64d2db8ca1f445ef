// Installing where Windows differs from POSIX: a read-only entry, which Windows will not delete,
// among the replaced entries, in the work directory of an interrupted run, or as the archive;
// and, on Windows only, replaced programs that still run, which Windows will not delete either.
// The installation runs in this process; its logs go to the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "updater/merge.hpp"
#include "updater/updater_run.hpp"
#include "zip/zip_writer.hpp"

#ifdef _WIN32
#include "support_windows/running_image.hpp"
#include "support_windows/short_name.hpp"
#endif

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

// ---- long paths ----------------------------------------------------------------------------

// `count` directory names of 10 characters, as a member path: "directory0/directory1/...".
std::string deep_member_path(int count) {
  std::string path;
  for (int level = 0; level < count; ++level) {
    if (level > 0) path += '/';
    path += "directory" + std::to_string(level % 10);
  }
  return path;
}

TEST_F(WindowsMerge, AMemberDeeperThanMaxPathIsInstalledAndReplacedByTheNextUpdate) {
  const std::string deep = deep_member_path(28);
  const fs::path target = root_ / platform::to_fs_path(deep) / "file.txt";
  ASSERT_GT(platform::to_utf8(target).size(), 300U);
  write_update({{"tarnwick_update/" + deep + "/file.txt", "first"}});
  ASSERT_TRUE(install()) << errors();
  EXPECT_EQ(read_all(target), "first");

  write_update({{"tarnwick_update/" + deep + "/file.txt", "second"}});
  ASSERT_TRUE(install()) << errors();
  EXPECT_EQ(read_all(target), "second");
  EXPECT_FALSE(fs::exists(work_dir()));
  EXPECT_FALSE(fs::exists(root_ / "tarnwick_update"));
  EXPECT_EQ(platform::remove_tree(root_ / "directory0"), std::error_code());
}

TEST_F(WindowsMerge, AnInstallRootDeeperThanMaxPathIsUpdated) {
  const fs::path deep_root = root_ / platform::to_fs_path(deep_member_path(24));
  fs::create_directories(deep_root);
  ASSERT_GT(platform::to_utf8(deep_root).size(), 260U);
  write_all(deep_root / "readme.txt", "old");
  zip_test::write_zip(deep_root / "update.zip",
                      {{"tarnwick_update/readme.txt", "new"}, {"tarnwick_update/data/a.txt", "a"}});

  const bool installed =
      updater::unpack_update(updater::constants_for(platform::to_utf8(deep_root)));
  EXPECT_TRUE(installed) << errors();
  EXPECT_EQ(read_all(deep_root / "readme.txt"), "new");
  EXPECT_EQ(read_all(deep_root / "data" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(deep_root / "update.zip"));
  EXPECT_EQ(platform::remove_tree(root_ / "directory0"), std::error_code());
}

// ---- names outside ASCII ---------------------------------------------------------------------

TEST_F(WindowsMerge, AnInstallRootAndEntriesOutsideAsciiAreUpdatedAndLogged) {
  const fs::path unicode_root = root_ / platform::to_fs_path(
                                            "\xC3\xBCn\xC3\xAF"
                                            "code");
  fs::create_directory(unicode_root);
  const std::string entry =
      "donn\xC3\xA9"
      "es";  // données
  fs::create_directory(unicode_root / platform::to_fs_path(entry));
  write_all(unicode_root / platform::to_fs_path(entry) / "old.txt", "old");
  zip_test::write_zip(unicode_root / "update.zip",
                      {{"tarnwick_update/" + entry + "/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9"}});

  ASSERT_TRUE(updater::unpack_update(updater::constants_for(platform::to_utf8(unicode_root))))
      << errors();
  EXPECT_EQ(read_all(unicode_root / platform::to_fs_path(entry + "/\xC3\xA9t\xC3\xA9.txt")),
            "\xC3\xA9");
  EXPECT_FALSE(fs::exists(unicode_root / platform::to_fs_path(entry) / "old.txt"));
  const std::string events = read_all(cwd_.path() / "logs" / "event.log");
  EXPECT_NE(events.find("\\u00fcn\\u00efcode"), std::string::npos) << events;
}

// ---- entries in use ------------------------------------------------------------------------

// The updater program replaces its own executable; Windows lets the running program be renamed
// but not deleted.
TEST(SelfUpdate, AnUpdateCarryingTheUpdaterInstallsAndTheNextOneLeavesNothingBehind) {
  const test_support::InstallRoot root;
  const std::string updater_program = read_all(root / "updater");
  root.write_update(
      {{"tarnwick_update/updater", updater_program}, {"tarnwick_update/readme.txt", "first"}});
  const test_support::RunResult first = root.run();
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(test_support::log_messages(root / "logs/error.log"),
            std::vector<std::string>{"Executable not found: " + root.text("tarnwick")});
  EXPECT_EQ(read_all(root / "readme.txt"), "first");
  EXPECT_FALSE(fs::exists(root / "update.zip"));

  // The new updater installs the next update and deletes the old one's copy. The extraction
  // applies no stored modes, so elsewhere the new copy needs its execute bits first.
#ifndef _WIN32
  fs::permissions(root / "updater", fs::perms::owner_exec, fs::perm_options::add);
#endif
  root.write_update({{"tarnwick_update/readme.txt", "second"}});
  const test_support::RunResult second = root.run();
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(test_support::log_messages(root / "logs/error.log").size(), 2U);
  EXPECT_EQ(read_all(root / "readme.txt"), "second");
  EXPECT_EQ(read_all(root / "updater"), updater_program);
  EXPECT_FALSE(fs::exists(root / std::string(updater::MERGE_WORK_DIR)));
}

#ifdef _WIN32

using test_support::RunningImage;

class InUseMerge : public WindowsMerge {
 protected:
  // Copies an executable to root/`name`, to be held as a running program.
  [[nodiscard]] fs::path install_program(const std::string& name) const {
    fs::copy_file(test_support::own_executable(), root_ / name);
    return root_ / name;
  }
  [[nodiscard]] std::size_t leftover_count() const {
    const fs::path leftovers = work_dir() / "leftover";
    if (!fs::exists(leftovers)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(leftovers), fs::directory_iterator()));
  }
};

TEST_F(InUseMerge, ARunningUpdaterIsReplacedAndItsOldCopyDeletedByTheNextRun) {
  RunningImage running(install_program("updater.exe"));
  write_update({{"tarnwick_update/updater.exe", "the new updater"}});

  ASSERT_TRUE(install()) << errors();
  EXPECT_EQ(read_all(root_ / "updater.exe"), "the new updater");
  EXPECT_EQ(leftover_count(), 1U) << "the old updater waits to be deleted";
  EXPECT_FALSE(fs::exists(root_ / "update.zip"));

  running.release();  // the old updater has ended
  write_update({{"tarnwick_update/readme.txt", "the next update"}});
  ASSERT_TRUE(install()) << errors();
  EXPECT_EQ(read_all(root_ / "readme.txt"), "the next update");
  EXPECT_EQ(read_all(root_ / "updater.exe"), "the new updater");
  EXPECT_FALSE(fs::exists(work_dir())) << "nothing is left behind";
}

TEST_F(InUseMerge, OldGamesStillRunningWaitThroughLaterRunsAndNeverComeBack) {
  RunningImage first(install_program("tarnwick"));
  write_update({{"tarnwick_update/tarnwick", read_all(test_support::own_executable())}});
  ASSERT_TRUE(install()) << errors();
  // The new game is started too, and replaced while both run.
  RunningImage second(root_ / "tarnwick");
  write_update({{"tarnwick_update/tarnwick", "the newest game"}});
  ASSERT_TRUE(install()) << errors();
  EXPECT_EQ(read_all(root_ / "tarnwick"), "the newest game");
  EXPECT_EQ(leftover_count(), 2U);

  // With the game gone from the install root, a run meets the leftovers still in use.
  fs::remove(root_ / "tarnwick");
  write_update({{"tarnwick_update/readme.txt", "readme"}});
  ASSERT_TRUE(install()) << errors();
  EXPECT_FALSE(fs::exists(root_ / "tarnwick")) << "a leftover is never moved back";
  EXPECT_EQ(leftover_count(), 2U);

  first.release();
  second.release();
  write_update({{"tarnwick_update/readme.txt", "readme 2"}});
  ASSERT_TRUE(install()) << errors();
  EXPECT_FALSE(fs::exists(root_ / "tarnwick"));
  EXPECT_FALSE(fs::exists(work_dir()));
}

TEST_F(InUseMerge, AnInterruptedRunsOldEntryStillInUseWaitsAsALeftover) {
  // Killed after the new game got in and before the old one was deleted, which still runs.
  fs::create_directories(work_dir() / "replaced");
  fs::copy_file(test_support::own_executable(), work_dir() / "replaced" / "tarnwick");
  RunningImage old_game(work_dir() / "replaced" / "tarnwick");
  write_all(root_ / "tarnwick", "the new game");
  write_update({{"tarnwick_update/readme.txt", "readme"}});

  ASSERT_TRUE(install()) << errors();
  EXPECT_EQ(read_all(root_ / "tarnwick"), "the new game");
  EXPECT_EQ(leftover_count(), 1U);
  EXPECT_FALSE(fs::exists(work_dir() / "replaced"));
}

#endif  // _WIN32

#ifdef _WIN32
// An update entry named like the short alias of a root entry replaced that entry under the
// alias: a player's folder was deleted. The merge refuses it before it moves anything.
TEST_F(WindowsMerge, AnUpdateEntryNamedByARootEntrysShortAliasIsRefusedBeforeAnythingMoves) {
  fs::create_directory(root_ / "savegames_of_player");
  write_all(root_ / "savegames_of_player" / "slot1.sav", "the player's game");
  write_all(root_ / "readme.txt", "old readme");
  const auto alias = test_support::short_name(root_ / "savegames_of_player");
  if (!alias) GTEST_SKIP() << "this volume makes no short names";
  const std::string entry = platform::to_utf8(fs::path(*alias));
  write_update({{"tarnwick_update_v2/readme.txt", "new readme"},
                {"tarnwick_update_v2/" + entry + "/slot1.sav", "overwritten"}});

  EXPECT_FALSE(install());
  EXPECT_NE(errors().find("in the install root, whose short name it is"), std::string::npos)
      << errors();
  EXPECT_EQ(read_all(root_ / "savegames_of_player" / "slot1.sav"), "the player's game");
  EXPECT_EQ(read_all(root_ / "readme.txt"), "old readme");
  EXPECT_TRUE(fs::exists(root_ / "update.zip"));
}
#endif

}  // namespace
