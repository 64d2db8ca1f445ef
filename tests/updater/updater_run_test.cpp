// The updater program end to end, run as a user would run it: every outcome of a run with its
// log lines and exit status, the game start, the pause, and runs from another working directory
// or without a logs directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "updater/contract.hpp"
#include "updater/updater_run.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::InstallRoot;
using test_support::log_messages;
using test_support::Member;
using test_support::mode_of;
using test_support::read_all;
using test_support::RunResult;
using test_support::write_all;
using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;
using Lines = std::vector<std::string>;

// A game that is not started leaves no record; the short wait lets a wrongly started one show.
constexpr double NOT_STARTED_WAIT_SECONDS = 0.3;

const std::vector<Member> SIMPLE_UPDATE = {{"tarnwick_update_v2/", ""},
                                           {"tarnwick_update_v2/readme.txt", "new readme"}};

// The event lines of a complete installation from the install root, up to the marker.
Lines installation_events(const InstallRoot& root, const std::string& folder) {
  return {"Updater started.",
          "Unpacking update from " + root.text("update.zip") + "...",
          "Moving files from " + root.text(folder) + " into root directory...",
          "Update unpacked and merged successfully!",
          "Removed update zip " + root.text("update.zip"),
          "Directory created: environment",
          "Constant 'true' written to " + test_support::joined("environment", "recentlyupdated")};
}

Lines concat(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

class UpdaterRun : public testing::Test {
 protected:
  InstallRoot root_;
};

TEST_F(UpdaterRun, CompleteRunInstallsStartsTheGameAndFinishesAfterThePause) {
  root_.install_game(/*linger_seconds=*/4);
  if (platform::host_os != platform::Os::windows) {
    fs::permissions(root_ / "tarnwick", static_cast<fs::perms>(06777));
  }
  const unsigned mode_before = mode_of(root_ / "tarnwick");
  write_all(root_ / "readme.txt", "old readme");
  root_.write_update(SIMPLE_UPDATE);

  // Descriptor 57 is open in the updater without close-on-exec (on Windows an inheritable
  // handle), as if its parent leaked it.
  const RunResult result = root_.run(std::nullopt, /*leaked_descriptor=*/57);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_GE(result.seconds, 1.9) << "the updater pauses 2 seconds after starting the game";
  EXPECT_LT(result.seconds, 3.5) << "the game lingers 4 seconds and must not be waited for";
  const std::string executable = root_.text("tarnwick");
  EXPECT_EQ(log_messages(root_ / "logs/event.log"),
            concat(installation_events(root_, "tarnwick_update_v2"),
                   {"Launching tarnwick at " + executable + "...",
                    "tarnwick launched successfully!", "Updater finished successfully."}));
  EXPECT_FALSE(fs::exists(root_ / "logs/error.log"));

  const auto game = root_.wait_for_game();
  ASSERT_TRUE(game.has_value()) << "the game was not started";
  EXPECT_EQ(game->at("cwd"), root_.text());
  EXPECT_EQ(game->at("argc"), "0");
  EXPECT_EQ(game->at("marker"), "yes");
  EXPECT_EQ(game->at("leaked"), "closed") << "a descriptor other than the standard streams leaked";
  if (platform::host_os == platform::Os::windows) {
    EXPECT_EQ(mode_of(root_ / "tarnwick"), mode_before) << "no mode is set on Windows";
  } else {
    EXPECT_EQ(mode_before, 06777U);
    EXPECT_EQ(mode_of(root_ / "tarnwick"), 0755U);
  }

  EXPECT_EQ(read_all(root_ / "readme.txt"), "new readme");
  EXPECT_FALSE(fs::exists(root_ / "update.zip"));
  EXPECT_FALSE(fs::exists(root_ / "tarnwick_update_v2"));
  EXPECT_EQ(read_all(root_ / "environment/recentlyupdated"), "true");
}

TEST_F(UpdaterRun, FromAnotherWorkingDirectoryLogsThereAndStillStartsTheGameInTheRoot) {
  const test_support::TempDir elsewhere;
  fs::create_directory(elsewhere.path() / "logs");
  root_.install_game();
  root_.write_update(SIMPLE_UPDATE);

  const RunResult result = root_.run(elsewhere.path());

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(log_messages(elsewhere.path() / "logs/event.log").back(),
            "Updater finished successfully.");
  EXPECT_FALSE(fs::exists(root_ / "logs/event.log"));
  EXPECT_EQ(read_all(elsewhere.path() / "environment/recentlyupdated"), "true");
  EXPECT_FALSE(fs::exists(root_ / "environment"));
  EXPECT_EQ(read_all(root_ / "readme.txt"), "new readme");

  const auto game = root_.wait_for_game();
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->at("cwd"), root_.text());
  // The marker went to the updater's working directory, which the game does not look in.
  EXPECT_EQ(game->at("marker"), "no");
}

TEST_F(UpdaterRun, WithoutLogsDirectoryRunsTheSameAndTellsEachLostLineOnStandardError) {
  fs::remove(root_ / "logs");
  root_.install_game();
  root_.write_update(SIMPLE_UPDATE);

  const RunResult result = root_.run();

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_GE(result.seconds, 1.9) << "the pause follows a start whose success line was lost";
  const auto game = root_.wait_for_game();
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->at("marker"), "yes");
  EXPECT_EQ(read_all(root_ / "environment/recentlyupdated"), "true");
  EXPECT_FALSE(fs::exists(root_ / "update.zip"));
  EXPECT_FALSE(fs::exists(root_ / "logs"));

  const Lines lines = test_support::text_lines(result.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "could not log event \"Updater started.\": logs/event.log: No such file or directory");
  EXPECT_EQ(lines.back(),
            "could not log event \"Updater finished successfully.\": logs/event.log: No such file "
            "or directory");
  EXPECT_THAT(lines, testing::Contains("could not log event \"tarnwick launched successfully!\": "
                                       "logs/event.log: No such file or directory"));
  for (const std::string& line : lines) EXPECT_THAT(line, StartsWith("could not log "));
}

TEST_F(UpdaterRun, WithoutLogsDirectoryAFailedRunStillEndsWithStatusOne) {
  fs::remove(root_ / "logs");
  const RunResult result = root_.run();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(
      test_support::text_lines(result.err),
      testing::Contains("could not log error \"No update ZIP found at " + root_.text("update.zip") +
                        "\": logs/error.log: No such file or directory"));
}

// A power cut can leave a log ending in a line cut short, or in zeros where the file's new size
// reached the disk before its data. The run's records still stand on lines of their own, behind
// the damage, which stays.
TEST_F(UpdaterRun, AfterLogsDamagedByAPowerCutEachRecordStandsOnALineOfItsOwn) {
  const std::string cut_line = R"({"timestamp": "2024-05-17T09:41:27", "event": "What hap)";
  const std::string cut_and_zeros = cut_line + std::string(300, '\0');
  const std::string zeros(180, '\0');
  write_all(root_ / "logs/event.log", cut_and_zeros);
  write_all(root_ / "logs/error.log", zeros);

  const RunResult result = root_.run();  // no update waits: one event, one error

  EXPECT_EQ(result.exit_status, 1);
  const std::string events = read_all(root_ / "logs/event.log");
  const std::string errors = read_all(root_ / "logs/error.log");
  EXPECT_EQ(events.substr(0, cut_and_zeros.size()), cut_and_zeros);
  EXPECT_EQ(errors.substr(0, zeros.size()), zeros);
  // The damaged line ends where the run's line end begins: at its carriage return on Windows.
  const std::string cr = platform::host_os == platform::Os::windows ? "\r" : "";
  EXPECT_EQ(log_messages(root_ / "logs/event.log"),
            (Lines{"MALFORMED: " + cut_and_zeros + cr, "Updater started."}));
  EXPECT_EQ(
      log_messages(root_ / "logs/error.log"),
      (Lines{"MALFORMED: " + zeros + cr, "No update ZIP found at " + root_.text("update.zip")}));
}

// A game that starts the updater twice gets two runs in one install root; their merges mixed
// two versions. The second run finds the root's lock taken and changes nothing.
TEST_F(UpdaterRun, WhileAnotherRunHoldsTheRootsLockNothingChangesAndTheRunEndsWithOne) {
  root_.install_game();
  write_all(root_ / "readme.txt", "old readme");
  root_.write_update(SIMPLE_UPDATE);
  const std::string lock_file = root_.text(std::string(updater::LOCK_FILE_NAME));
  {
    const std::optional<platform::FileHandle> other_run =
        platform::lock_exclusively(root_ / std::string(updater::LOCK_FILE_NAME));
    ASSERT_TRUE(other_run.has_value());

    const RunResult result = root_.run();

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(log_messages(root_ / "logs/error.log"),
              Lines{"Failed to unpack update: " + lock_file +
                    ": another updater is installing into this install root"});
    EXPECT_EQ(read_all(root_ / "readme.txt"), "old readme");
    EXPECT_TRUE(fs::exists(root_ / "update.zip"));
    EXPECT_FALSE(fs::exists(root_ / "tarnwick_update_v2"));
    EXPECT_FALSE(root_.wait_for_game(NOT_STARTED_WAIT_SECONDS).has_value());
  }

  // Once the other run ends, the lock file it leaves behind stops nothing.
  const RunResult result = root_.run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_all(root_ / "readme.txt"), "new readme");
}

// What stands at the lock's path never stops a run for good, and is never followed: a link, an
// empty directory, or a lock file that others can open and hold (an earlier version's) is
// replaced, and the run installs; what a link led to is as it was.
struct LockPathCase {
  std::string label;
  std::function<void(const InstallRoot& root, const fs::path& outside)> prepare;
  bool needs_symbolic_links = false;
};

void PrintTo(const LockPathCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<LockPathCase> lock_path_cases() {
  const std::string lock(updater::LOCK_FILE_NAME);
  return {
      {"empty_directory",
       [lock](const InstallRoot& root, const fs::path&) { fs::create_directory(root / lock); }},
      {"link_into_a_missing_directory",
       [lock](const InstallRoot& root, const fs::path& outside) {
         fs::create_symlink(outside / "missing" / "lock", root / lock);
       },
       true},
      {"link_to_a_missing_file",
       [lock](const InstallRoot& root, const fs::path& outside) {
         fs::create_symlink(outside / "lock", root / lock);
       },
       true},
      {"link_to_a_file_outside",
       [lock](const InstallRoot& root, const fs::path& outside) {
         write_all(outside / "lock", "not the updater's");
         fs::create_symlink(outside / "lock", root / lock);
       },
       true},
      {"link_to_a_directory_outside",
       [lock](const InstallRoot& root, const fs::path& outside) {
         fs::create_directories(outside / "lock");
         fs::create_directory_symlink(outside / "lock", root / lock);
       },
       true},
  };
}

class LockPath : public testing::TestWithParam<LockPathCase> {};

TEST_P(LockPath, TheRunInstallsAndWhatALinkLedToIsUnchanged) {
  const LockPathCase& row = GetParam();
  if (const auto reason = test_support::no_symbolic_links(); reason && row.needs_symbolic_links) {
    GTEST_SKIP() << *reason;
  }
  const test_support::TempDir outside;
  InstallRoot root;
  root.write_update(SIMPLE_UPDATE);
  row.prepare(root, outside.path());
  const test_support::Tree outside_before = test_support::tree_of(outside.path());

  const RunResult result = root.run();

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(log_messages(root / "logs/error.log"),
            Lines{"Executable not found: " + root.text("tarnwick")});
  EXPECT_EQ(read_all(root / "readme.txt"), "new readme");
  EXPECT_EQ(test_support::tree_of(outside.path()), outside_before);
  const fs::file_status lock = fs::symlink_status(root / std::string(updater::LOCK_FILE_NAME));
  EXPECT_TRUE(fs::is_regular_file(lock));
  if (platform::host_os != platform::Os::windows) {
    EXPECT_EQ(static_cast<unsigned>(lock.permissions()), 0600U);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LockPath, testing::ValuesIn(lock_path_cases()),
                         [](const testing::TestParamInfo<LockPathCase>& row) {
                           return row.param.label;
                         });

#ifndef _WIN32
// Another user who could open the lock file held it with a read-only flock, and every run failed
// as long as they liked. An earlier version's lock file, readable by everyone, is replaced by one
// only its owner can open, and the hold on the old one stops nothing.
TEST_F(UpdaterRun, AHoldOnAnOldLockFileOthersCouldOpenStopsNothing) {
  root_.write_update(SIMPLE_UPDATE);
  const fs::path lock_file = root_ / std::string(updater::LOCK_FILE_NAME);
  write_all(lock_file, "");
  fs::permissions(lock_file, static_cast<fs::perms>(0644));
  const int other = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  const RunResult result = root_.run();
  ::close(other);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_all(root_ / "readme.txt"), "new readme");
  EXPECT_EQ(static_cast<unsigned>(fs::status(lock_file).permissions()), 0600U);
}
#endif

// A directory holding anything at the lock's path is no lock of the updater's: the run fails
// naming it, and changes nothing.
TEST_F(UpdaterRun, ADirectoryHoldingEntriesAtTheLocksPathFailsTheRunAndIsKept) {
  root_.write_update(SIMPLE_UPDATE);
  const std::string lock(updater::LOCK_FILE_NAME);
  fs::create_directory(root_ / lock);
  write_all(root_ / lock / "notes.txt", "a player's notes");
  const std::string archive = read_all(root_ / "update.zip");

  const RunResult result = root_.run();

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(log_messages(root_ / "logs/error.log"),
            Lines{"Failed to unpack update: " + root_.text(lock) +
                  ": a directory that is not empty stands where the updater keeps its lock"});
  EXPECT_EQ(read_all(root_ / lock / "notes.txt"), "a player's notes");
  EXPECT_EQ(read_all(root_ / "update.zip"), archive);
  EXPECT_FALSE(fs::exists(root_ / "tarnwick_update_v2"));
}

// A member that would write one of the updater's own names in the install root (the archive
// being read, the lock, the merge's work directory) fails the run before anything is written:
// the archive stays as it was for the next run, and nothing of it is extracted.
TEST_F(UpdaterRun, AMemberNamedLikeTheUpdatersOwnFilesIsRefusedBeforeAnythingIsWritten) {
  for (const std::string name : {"update.zip", ".tarnwick-updater.lock", ".tarnwick-merge"}) {
    SCOPED_TRACE(name);
    InstallRoot root;
    root.install_game();
    std::vector<Member> members = SIMPLE_UPDATE;
    members.push_back(
        {name == ".tarnwick-merge" ? name + "/replaced/x" : name, "not the updater's"});
    root.write_update(members);
    const std::string archive = read_all(root / "update.zip");

    const RunResult result = root.run();

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(log_messages(root / "logs/error.log"),
              Lines{"Failed to unpack update: " + root.text(name) +
                    ": this name is reserved for the updater's own use"});
    EXPECT_EQ(read_all(root / "update.zip"), archive);
    EXPECT_FALSE(fs::exists(root / "tarnwick_update_v2"));
    EXPECT_FALSE(root.wait_for_game(NOT_STARTED_WAIT_SECONDS).has_value());
  }
}

// An update that the archive's directory shows cannot install writes nothing into the live game:
// the run ends with its error line before the first member is written, the archive kept. Written
// first, the game's own files would be overwritten at every start, the archive staying.
TEST(UpdateSureToFail, WritesNothingIntoTheInstallRoot) {
  struct Row {
    std::string label;
    std::vector<zip_test::Member> members;
    std::string error;  // after the install root's path, where it starts with a separator
  };
  const std::string unsupported = "compression method 9 (Deflate64) is not supported";
  std::vector<Row> rows = {
      // The update folder's contents zipped without the folder: the commonest mistake.
      {"contents_without_the_folder",
       {{"tarnwick", "game v2"}, {"assets/", ""}, {"assets/a.txt", "a v2"}},
       std::string(updater::NO_UPDATE_FOLDER_LINE)},
      {"a_member_the_updater_cannot_read",
       {{"tarnwick_update_v2/tarnwick", "game v2"},
        {.name = "tarnwick_update_v2/assets/a.txt", .data = "a v2", .method = 9}},
       "update.zip: member \"tarnwick_update_v2/assets/a.txt\": " + unsupported},
  };
#ifndef _WIN32
  // Backslashes separate nothing here: one file of that name, no folder.
  rows.push_back({"backslash_separators",
                  {{"tarnwick_update_v2.0\\tarnwick", "game v2"},
                   {"tarnwick_update_v2.0\\assets\\a.txt", "a v2"}},
                  std::string(updater::NO_UPDATE_FOLDER_LINE)});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    InstallRoot root;
    fs::create_directory(root / "assets");
    write_all(root / "assets/a.txt", "a v1");
    write_all(root / "tarnwick", "game v1");
    write_all(root / "update.zip", zip_test::zip_bytes(row.members));
    // The updater's own files aside: its lock, and its program, whose bytes a failed comparison
    // would print.
    const std::vector<std::string> aside = {"logs", std::string(updater::LOCK_FILE_NAME), "updater",
                                            "updater.exe"};
    const auto before = test_support::tree_of(root.path(), aside);

    const RunResult result = root.run();

    EXPECT_EQ(result.exit_status, 1);
    const std::string error = row.error.starts_with("update.zip")
                                  ? "Failed to unpack update: " + root.text(row.error)
                                  : row.error;
    EXPECT_EQ(log_messages(root / "logs/error.log"), Lines{error});
    EXPECT_EQ(test_support::tree_of(root.path(), aside), before);
  }
}

// The stand-in game alone: it must tell a leaked descriptor when one reaches it, or the check of
// the complete run above could not fail.
TEST(StandInGame, RecordsADescriptorLeakedToIt) {
  InstallRoot root;
  root.install_game();
  fs::permissions(root / "tarnwick", fs::perms::owner_all);

  const RunResult result =
      test_support::run_program(root / "tarnwick", root.path(), /*leaked_descriptor=*/57);

  EXPECT_EQ(result.exit_status, 0);
  const auto game = root.wait_for_game();
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->at("leaked"), "open");
  EXPECT_EQ(game->at("argc"), "0");
  EXPECT_EQ(game->at("marker"), "no");
}

// ---- runs that end with status 1 --------------------------------------------------------------

struct FailedRunCase {
  std::string name;
  std::function<void(const InstallRoot&)> setup;
  // The event lines after "Updater started.".
  std::function<Lines(const InstallRoot&)> events;
  std::function<testing::Matcher<std::string>(const InstallRoot&)> error;
  // What else the stopped run must have left on disk.
  std::function<void(const InstallRoot&)> check_after = [](const InstallRoot&) {};
  bool needs_symbolic_links = false;
};

Lines unpacking(const InstallRoot& root) {
  return {"Unpacking update from " + root.text("update.zip") + "..."};
}

std::string bad_zip(const InstallRoot& root) {
  return "Failed to unpack update: bad ZIP file " + root.text("update.zip");
}

const FailedRunCase FAILED_RUNS[] = {
    {"NoUpdateArchive", [](const InstallRoot&) {}, [](const InstallRoot&) { return Lines{}; },
     [](const InstallRoot& root) -> testing::Matcher<std::string> {
       return "No update ZIP found at " + root.text("update.zip");
     }},
    {"NoUpdateFolder",
     [](const InstallRoot& root) {
       // Neither a directory with the prefix in other letter case nor a regular file with the
       // prefix is an update folder.
       write_all(root / "tarnwick_update.txt", "a file, not a folder");
       root.write_update({{"readme.txt", "top level"}, {"Tarnwick_Update_v2/a.txt", "a"}});
     },
     unpacking,
     [](const InstallRoot&) -> testing::Matcher<std::string> {
       return "No extracted update folder found after unpacking";
     },
     [](const InstallRoot& root) {
       // Known from the archive's directory: nothing of it is written.
       EXPECT_FALSE(fs::exists(root / "readme.txt"));
       EXPECT_FALSE(fs::exists(root / "Tarnwick_Update_v2"));
       EXPECT_EQ(read_all(root / "tarnwick_update.txt"), "a file, not a folder");
     }},
    {"ArchiveIsAnEmptyFile", [](const InstallRoot& root) { write_all(root / "update.zip", ""); },
     unpacking,
     [](const InstallRoot& root) -> testing::Matcher<std::string> { return bad_zip(root); }},
    {"ArchiveIsText",
     [](const InstallRoot& root) { write_all(root / "update.zip", "this is no archive\n"); },
     unpacking,
     [](const InstallRoot& root) -> testing::Matcher<std::string> { return bad_zip(root); }},
    {"ArchiveCutShort",
     [](const InstallRoot& root) {
       root.write_update(SIMPLE_UPDATE);
       fs::resize_file(root / "update.zip", fs::file_size(root / "update.zip") - 30);
     },
     unpacking,
     [](const InstallRoot& root) -> testing::Matcher<std::string> { return bad_zip(root); }},
    {"ArchiveIsADirectory",
     [](const InstallRoot& root) { fs::create_directory(root / "update.zip"); }, unpacking,
     [](const InstallRoot& root) -> testing::Matcher<std::string> {
       return AllOf(StartsWith("Failed to unpack update: "), HasSubstr(root.text("update.zip")),
                    testing::Not(HasSubstr("bad ZIP file")));
     }},
    {"DestinationLinksToADirectory",
     [](const InstallRoot& root) {
       fs::create_directory(root / "real_saves");
       write_all(root / "real_saves/slot1", "saved game");
       fs::create_directory_symlink(root / "real_saves", root / "saves");
       root.write_update({{"tarnwick_update/saves/slot2", "new"}});
     },
     [](const InstallRoot& root) {
       return concat(unpacking(root), {"Moving files from " + root.text("tarnwick_update") +
                                       " into root directory..."});
     },
     [](const InstallRoot& root) -> testing::Matcher<std::string> {
       return "Failed to unpack update: " + root.text("saves") +
              ": cannot remove a symbolic link to a directory";
     },
     [](const InstallRoot& root) {
       EXPECT_TRUE(fs::is_symlink(root / "saves"));
       EXPECT_EQ(read_all(root / "real_saves/slot1"), "saved game");
       EXPECT_FALSE(fs::exists(root / "real_saves/slot2"));
       EXPECT_EQ(read_all(root / "tarnwick_update/saves/slot2"), "new");
       EXPECT_FALSE(fs::exists(root / ".tarnwick-merge"));
     },
     /*needs_symbolic_links=*/true},
    // The marker's directory is made before the archive goes: a failure to make it keeps the
    // archive, and the update's game, merged already, can start.
    {"MarkerDirectoryCannotBeMade",
     [](const InstallRoot& root) {
       fs::create_directory_symlink("missing", root / "environment");
       root.write_update({{"tarnwick_update/tarnwick", "#!/bin/sh\n"},
                          {"tarnwick_update/readme.txt", "new readme"}});
     },
     [](const InstallRoot& root) {
       return concat(unpacking(root), {"Moving files from " + root.text("tarnwick_update") +
                                           " into root directory...",
                                       "Update unpacked and merged successfully!"});
     },
     [](const InstallRoot&) -> testing::Matcher<std::string> {
       return StartsWith("Failed to unpack update: environment: ");
     },
     [](const InstallRoot& root) {
       EXPECT_EQ(read_all(root / "readme.txt"), "new readme");
       EXPECT_EQ(read_all(root / "tarnwick"), "#!/bin/sh\n");
       if (platform::host_os != platform::Os::windows) {
         EXPECT_EQ(mode_of(root / "tarnwick"), 0755U);
       }
     },
     /*needs_symbolic_links=*/true},
};

class FailedRun : public testing::TestWithParam<FailedRunCase> {
 protected:
  InstallRoot root_;
};

TEST_P(FailedRun, LogsOneErrorExitsOneStartsNothing) {
  const FailedRunCase& run = GetParam();
  if (const auto reason = test_support::no_symbolic_links(); reason && run.needs_symbolic_links) {
    GTEST_SKIP() << *reason;
  }
  root_.install_game();
  run.setup(root_);
  const bool had_archive = fs::exists(root_ / "update.zip");
  const auto before = test_support::tree_of(root_.path(), {"logs"});

  const RunResult result = root_.run();

  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(log_messages(root_ / "logs/event.log"),
            concat({"Updater started."}, run.events(root_)));
  const Lines errors = log_messages(root_ / "logs/error.log");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors.front(), run.error(root_));
  EXPECT_FALSE(root_.wait_for_game(NOT_STARTED_WAIT_SECONDS).has_value());
  EXPECT_FALSE(fs::exists(root_ / "environment"));
  EXPECT_EQ(fs::exists(root_ / "update.zip"), had_archive) << "the archive stays";
  if (!had_archive) {
    EXPECT_EQ(test_support::tree_of(root_.path(), {"logs"}), before) << "nothing has changed";
  }
  run.check_after(root_);
}

INSTANTIATE_TEST_SUITE_P(Updater, FailedRun, testing::ValuesIn(FAILED_RUNS),
                         [](const auto& row) { return row.param.name; });

// ---- complete installations whose game does not start -----------------------------------------

struct UnstartedGameCase {
  std::string name;
  std::function<void(const InstallRoot&)> setup;
  std::function<testing::Matcher<std::string>(const InstallRoot&)> error;
  bool launching_logged;
};

std::string failed_launch(const InstallRoot& root, const std::string& text) {
  return "Failed to launch tarnwick: " + root.text("tarnwick") + ": " + text;
}

const UnstartedGameCase UNSTARTED_GAMES[] = {
    {"ExecutableMissing", [](const InstallRoot&) {},
     [](const InstallRoot& root) -> testing::Matcher<std::string> {
       return "Executable not found: " + root.text("tarnwick");
     },
     false},
    {"NotAProgram",
     [](const InstallRoot& root) {
       write_all(root / "tarnwick", "neither a script nor a binary\n");
       if (platform::host_os != platform::Os::windows) {
         fs::permissions(root / "tarnwick", static_cast<fs::perms>(06666));
       }
     },
     [](const InstallRoot& root) -> testing::Matcher<std::string> {
       return failed_launch(root, "Exec format error");
     },
     true},
    {"DirectoryOfTheGamesName",
     [](const InstallRoot& root) { fs::create_directory(root / "tarnwick"); },
     [](const InstallRoot& root) -> testing::Matcher<std::string> {
       if (platform::host_os == platform::Os::windows) {
         // Wine reports ERROR_INVALID_HANDLE where Windows reports ERROR_ACCESS_DENIED.
         return testing::AnyOf(failed_launch(root, "Permission denied"),
                               failed_launch(root, "Bad file descriptor"));
       }
       return failed_launch(root, "Permission denied");
     },
     true},
};

class UnstartedGame : public testing::TestWithParam<UnstartedGameCase> {
 protected:
  InstallRoot root_;
};

TEST_P(UnstartedGame, InstallsAndExitsZeroWithoutPause) {
  const UnstartedGameCase& game = GetParam();
  game.setup(root_);
  root_.write_update(SIMPLE_UPDATE);
  const std::optional<unsigned> mode_before =
      fs::exists(root_ / "tarnwick") ? std::optional(mode_of(root_ / "tarnwick")) : std::nullopt;

  const RunResult result = root_.run();

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_LT(result.seconds, 1.5) << "no pause without a started game";
  Lines launch;
  if (game.launching_logged)
    launch.push_back("Launching tarnwick at " + root_.text("tarnwick") + "...");
  launch.push_back("Updater finished successfully.");
  EXPECT_EQ(log_messages(root_ / "logs/event.log"),
            concat(installation_events(root_, "tarnwick_update_v2"), launch));
  EXPECT_THAT(log_messages(root_ / "logs/error.log"), testing::ElementsAre(game.error(root_)));
  EXPECT_FALSE(fs::exists(root_ / "update.zip"));
  EXPECT_EQ(read_all(root_ / "environment/recentlyupdated"), "true");
  if (!mode_before) return;
  if (platform::host_os == platform::Os::windows) {
    EXPECT_EQ(mode_of(root_ / "tarnwick"), *mode_before) << "no mode is set on Windows";
  } else {
    EXPECT_EQ(mode_of(root_ / "tarnwick"), 0755U) << "the mode is set also when the start fails";
  }
}

INSTANTIATE_TEST_SUITE_P(Updater, UnstartedGame, testing::ValuesIn(UNSTARTED_GAMES),
                         [](const auto& row) { return row.param.name; });

}  // namespace
