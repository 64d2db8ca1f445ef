// How a run merges the update folder into the install root, seen from the finished tree. The
// game is left out so that the runs end without the launch pause.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install_root.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;
using updater_test::InstallRoot;
using updater_test::log_messages;
using updater_test::Member;
using updater_test::tree_of;
using Tree = std::map<std::string, std::string>;

// What a run leaves besides the installed entries.
const std::vector<std::string> RUN_FILES = {"updater", "logs", "environment"};

class MergeRun : public testing::Test {
 protected:
  // Runs the updater and expects a complete installation (with the game missing).
  void run_complete() {
    const auto result = root_.run();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_EQ(log_messages(root_ / "logs/error.log"),
              std::vector<std::string>{"Executable not found: " + root_.text("tarnwick")});
    EXPECT_FALSE(fs::exists(root_ / "update.zip"));
    EXPECT_EQ(read_all(root_ / "environment/recentlyupdated"), "true");
  }

  InstallRoot root_;
};

TEST_F(MergeRun, EachUpdateEntryReplacesTheEntryOfItsNameWhole) {
  write_all(root_ / "readme.txt", "old readme");
  fs::create_directories(root_ / "data/sub");
  write_all(root_ / "data/a.txt", "old a");
  write_all(root_ / "data/only_old.txt", "gone after the update");
  write_all(root_ / "data/sub/deep.txt", "gone as well");
  fs::create_directory(root_ / "config");
  write_all(root_ / "config/x.ini", "old config directory");
  write_all(root_ / "music", "old music file");
  write_all(root_ / "keep.txt", "not in the update");
  root_.write_update({
      {"tarnwick_update_1.2/", ""},
      {"tarnwick_update_1.2/readme.txt", "new readme"},
      {"tarnwick_update_1.2/data/a.txt", "new a"},
      {"tarnwick_update_1.2/data/new.txt", "new file"},
      {"tarnwick_update_1.2/config", "config is now a file"},
      {"tarnwick_update_1.2/music/track.ogg", "music is now a directory"},
      {"tarnwick_update_1.2/.hidden", "hidden entries move too"},
      {"tarnwick_update_1.2/empty/", ""},
      {"beside.txt", "a member beside the update folder"},
  });

  run_complete();

  EXPECT_EQ(tree_of(root_.path(), RUN_FILES),
            (Tree{
                {".hidden", "file:hidden entries move too"},
                {"beside.txt", "file:a member beside the update folder"},
                {"config", "file:config is now a file"},
                {"data", "dir"},
                {"data/a.txt", "file:new a"},
                {"data/new.txt", "file:new file"},
                {"empty", "dir"},
                {"keep.txt", "file:not in the update"},
                {"music", "dir"},
                {"music/track.ogg", "file:music is now a directory"},
                {"readme.txt", "file:new readme"},
            }));
}

TEST_F(MergeRun, AnEmptyUpdateFolderIsRemovedAndTheInstallationCompletes) {
  write_all(root_ / "readme.txt", "unchanged");
  root_.write_update({{"tarnwick_update/", ""}});
  run_complete();
  EXPECT_EQ(tree_of(root_.path(), RUN_FILES), (Tree{{"readme.txt", "file:unchanged"}}));
}

TEST_F(MergeRun, OnlyTheFirstUpdateFolderIsMergedAndAnotherIsLeftUntouched) {
  fs::create_directory(root_ / "tarnwick_update_old");
  write_all(root_ / "tarnwick_update_old/stale.txt", "left by an earlier run");
  root_.write_update({{"tarnwick_update_new/fresh.txt", "from this archive"}});

  run_complete();

  // The file system's listing order decides which folder comes first.
  const std::string moving = log_messages(root_ / "logs/event.log").at(2);
  const bool old_first = moving.find("tarnwick_update_old ") != std::string::npos;
  const std::string merged = old_first ? "tarnwick_update_old" : "tarnwick_update_new";
  const std::string other = old_first ? "tarnwick_update_new" : "tarnwick_update_old";
  EXPECT_EQ(moving, "Moving files from " + root_.text(merged) + " into root directory...");
  EXPECT_FALSE(fs::exists(root_ / merged));
  const Tree other_tree = old_first ? Tree{{"fresh.txt", "file:from this archive"}}
                                    : Tree{{"stale.txt", "file:left by an earlier run"}};
  EXPECT_EQ(tree_of(root_ / other), other_tree);
  EXPECT_EQ(fs::exists(root_ / "stale.txt"), old_first);
  EXPECT_EQ(fs::exists(root_ / "fresh.txt"), !old_first);
}

TEST_F(MergeRun, LinksAreReplacedThemselvesNeverTheirTargets) {
  if (const auto reason = updater_test::no_symbolic_links()) GTEST_SKIP() << *reason;
  fs::create_symlink(root_ / "nowhere", root_ / "assets");
  write_all(root_ / "target.txt", "a link's target is never touched");
  fs::create_symlink(root_ / "target.txt", root_ / "notes");
  root_.write_update({{"tarnwick_update/assets/title.png", "png"},
                      {"tarnwick_update/notes", "notes are a file now"}});

  run_complete();

  EXPECT_EQ(tree_of(root_.path(), RUN_FILES),
            (Tree{
                {"assets", "dir"},
                {"assets/title.png", "file:png"},
                {"notes", "file:notes are a file now"},
                {"target.txt", "file:a link's target is never touched"},
            }));
}

TEST_F(MergeRun, ARerunFinishesAnInstallationInterruptedMidMerge) {
  // What a run killed while replacing "data" leaves: the old "data" set aside, a partial copy
  // of the new one, and "readme.txt" already replaced with its old version not yet deleted.
  write_all(root_ / "readme.txt", "new readme");
  fs::create_directories(root_ / ".tarnwick-merge/replaced/data");
  write_all(root_ / ".tarnwick-merge/replaced/data/a.txt", "old a");
  write_all(root_ / ".tarnwick-merge/replaced/readme.txt", "old readme");
  fs::create_directories(root_ / ".tarnwick-merge/incoming/data");
  write_all(root_ / ".tarnwick-merge/incoming/data/a.txt", "ne");
  fs::create_directories(root_ / "tarnwick_update/data");
  root_.write_update(
      {{"tarnwick_update/readme.txt", "new readme"}, {"tarnwick_update/data/a.txt", "new a"}});

  run_complete();

  EXPECT_EQ(tree_of(root_.path(), RUN_FILES), (Tree{
                                                  {"data", "dir"},
                                                  {"data/a.txt", "file:new a"},
                                                  {"readme.txt", "file:new readme"},
                                              }));
}

TEST_F(MergeRun, AnInterruptedMergeIsUndoneEvenWhenTheRerunFindsNoUpdateFolder) {
  fs::create_directories(root_ / ".tarnwick-merge/replaced/data");
  write_all(root_ / ".tarnwick-merge/replaced/data/a.txt", "old a");
  root_.write_update({{"unrelated.txt", "no update folder in this archive"}});

  EXPECT_EQ(root_.run().exit_status, 1);

  EXPECT_EQ(read_all(root_ / "data/a.txt"), "old a") << "the set-aside entry is put back";
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick-merge"));
}

}  // namespace
