// How a run merges the update folder into the install root, seen from the finished tree. The
// game is left out so that the runs end without the launch pause.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "updater/merge_journal.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::InstallRoot;
using test_support::log_messages;
using test_support::Member;
using test_support::read_all;
using test_support::RunResult;
using test_support::Tree;
using test_support::tree_of;
using test_support::write_all;

// What a run leaves besides the installed entries.
const std::vector<std::string> RUN_FILES = {"updater", "logs", "environment",
                                            ".tarnwick-updater.lock"};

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

// A folder left by an earlier run that failed (its merge stopped by a held file, say) must not be
// merged in place of the archive's: that installed the older update, deleted the newer archive
// and reported success. Whatever the listing order, only a folder this run's extraction wrote
// into is merged; the stale one stays as it stood.
TEST_F(MergeRun, AStaleUpdateFolderTheArchiveDoesNotWriteIntoIsNeverMerged) {
  for (const std::string stale : {"tarnwick_update_a", "tarnwick_update_z"}) {
    SCOPED_TRACE(stale);
    const InstallRoot root;
    fs::create_directory(root / stale);
    write_all(root / (stale + "/stale.txt"), "left by an earlier run");
    root.write_update({{"tarnwick_update_m/fresh.txt", "from this archive"}});

    const RunResult result = root.run();

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(log_messages(root / "logs/event.log").at(2),
              "Moving files from " + root.text("tarnwick_update_m") + " into root directory...");
    EXPECT_EQ(tree_of(root.path(), RUN_FILES),
              (Tree{{"fresh.txt", "file:from this archive"},
                    {stale, "dir"},
                    {stale + "/stale.txt", "file:left by an earlier run"}}));
  }
}

TEST_F(MergeRun, AStaleUpdateFolderAloneIsNoUpdateFolderOfThisArchive) {
  fs::create_directory(root_ / "tarnwick_update_v2");
  write_all(root_ / "tarnwick_update_v2/stale.txt", "left by an earlier run");
  root_.write_update({{"readme.txt", "an archive without an update folder"}});

  const RunResult result = root_.run();

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(log_messages(root_ / "logs/error.log"),
            std::vector<std::string>{"No extracted update folder found after unpacking"});
  EXPECT_EQ(read_all(root_ / "tarnwick_update_v2/stale.txt"), "left by an earlier run");
  EXPECT_TRUE(fs::exists(root_ / "update.zip"));
}

// An update folder that an earlier run left where the archive's goes is emptied first: the
// folder merged holds this archive's members alone.
TEST_F(MergeRun, AnUpdateFolderLeftWhereTheArchivesGoesHoldsOnlyTheArchivesMembers) {
  fs::create_directory(root_ / "tarnwick_update_v2");
  write_all(root_ / "tarnwick_update_v2/left.txt", "from an earlier run");
  root_.write_update({{"tarnwick_update_v2/fresh.txt", "from this archive"}});

  run_complete();

  EXPECT_EQ(tree_of(root_.path(), RUN_FILES), (Tree{{"fresh.txt", "file:from this archive"}}));
}

// An update folder holding an entry that names the update folder itself or the work folder (on
// Windows in any case) fails, and whatever that run leaves must not make a later correct update
// fail. A rollback once renamed the update folder after the entry, so that it no longer matched
// its prefix; merged along with the next archive's, a stale entry failed that one too.
TEST(MergeRunAfterAFailure, ACorrectUpdateInstallsAfterAnEntryNamingTheFoldersOfTheRun) {
  const char* const entries[] = {"tarnwick_update_v2", "TARNWICK_UPDATE_V2", "Tarnwick_Update_v2",
                                 ".tarnwick-merge",    ".TARNWICK-MERGE",    ".Tarnwick-Merge"};
  for (const std::string entry : entries) {
    SCOPED_TRACE(entry);
    const InstallRoot root;
    write_all(root / "readme.txt", "old readme");
    root.write_update(
        {{"tarnwick_update_v2/a.txt", "a"}, {"tarnwick_update_v2/" + entry + "/x.txt", "x"}});
    (void)root.run();  // fails where the host takes the entry for one of the run's folders

    root.write_update({{"tarnwick_update_v2/readme.txt", "new readme"}});
    const RunResult result = root.run();

    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_all(root / "readme.txt"), "new readme");
    EXPECT_FALSE(fs::exists(root / "update.zip"));
    EXPECT_FALSE(fs::exists(root / "tarnwick_update_v2"));
  }
}

TEST_F(MergeRun, LinksAreReplacedThemselvesNeverTheirTargets) {
  if (const auto reason = test_support::no_symbolic_links()) GTEST_SKIP() << *reason;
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
  const std::vector<fs::path> set_aside = {"data", "readme.txt"};
  updater::record_in_journal(root_ / ".tarnwick-merge", set_aside);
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
  const std::vector<fs::path> set_aside = {"data"};
  updater::record_in_journal(root_ / ".tarnwick-merge", set_aside);
  root_.write_update({{"unrelated.txt", "no update folder in this archive"}});

  EXPECT_EQ(root_.run().exit_status, 1);

  EXPECT_EQ(read_all(root_ / "data/a.txt"), "old a") << "the set-aside entry is put back";
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick-merge"));
}

}  // namespace
