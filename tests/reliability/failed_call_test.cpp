// A failing disk, imitated: the updater run under the fault shim (LD_PRELOAD), which makes the
// N-th system call of one kind fail, for each N that a clean run reaches, with 1 and 4 workers.
// After each run the install root holds the old game whole with its archive, or the new game
// whole with its game executable; where the undoing of a failed merge failed too (a fault that
// stays), the archive and the merge's work folder wait for the next run. Then a clean run
// installs the update. The suite's own run tries every sixteenth N (and the last) of each kind and
// error; TARNWICK_FAULT_SWEEP=full tries every one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "updater/contract.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::InstallRoot;
using test_support::Member;
using test_support::Tree;
using test_support::tree_of;
using test_support::write_all;

// The entries of the install root that are the game and its players' data; the rest is the
// updater's own (itself, its lock, logs, marker, merge work folder, archive) or what a failed
// run may leave for the next to clear (the extracted update folder).
const std::vector<std::string> NOT_THE_GAME = {
    "updater",         "logs",       "environment",       ".tarnwick-updater.lock",
    ".tarnwick-merge", "update.zip", "tarnwick_update_v2"};

// v2 replaces the game and nested assets, puts a file in a folder's place, adds a top-level
// folder, and leaves the players' saves and data alone. Neither game is a program the system
// can start, so that a complete run ends without the launch's pause.
const std::vector<Member> V2 = {
    {"tarnwick_update_v2/tarnwick", "game v2"},
    {"tarnwick_update_v2/assets/a/b/texture.txt", "texture v2"},
    {"tarnwick_update_v2/assets/new.txt", "new in v2"},
    {"tarnwick_update_v2/config", "config is a file in v2"},
    {"tarnwick_update_v2/tools/tool.txt", "tool of v2"},
};

void lay_out_v1(const InstallRoot& root) {
  root.clear();
  for (const auto& [path, content] :
       std::map<std::string, std::string>{{"tarnwick", "game v1"},
                                          {"assets/a/b/texture.txt", "texture v1"},
                                          {"assets/music.txt", "music v1"},
                                          {"config/x.ini", "config folder of v1"},
                                          {"saves/slot1", "the player's save"},
                                          {"data/settings", "the player's settings"}}) {
    fs::create_directories((root / path).parent_path());
    write_all(root / path, content);
  }
}

// The game's entries, without pending files that a failed extraction may leave.
Tree game_of(const InstallRoot& root) {
  Tree tree = tree_of(root.path(), NOT_THE_GAME);
  std::erase_if(tree, [](const auto& entry) {
    return fs::path(entry.first).filename().string().starts_with(".extract-");
  });
  return tree;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Fault {
  std::string kind;
  long at = 0;
  std::string error = "EIO";
  bool sticky = false;
};

// The errors a kind of call meets where a disk fails: EIO everywhere, no space where something
// is written or made, a read-only file system where something is changed.
std::vector<std::string> errors_of(const std::string& kind) {
  std::vector<std::string> errors = {"EIO"};
  if (kind == "write" || kind == "fsync" || kind == "syncfs" || kind == "mkdir" || kind == "open" ||
      kind == "rename") {
    errors.emplace_back("ENOSPC");
  }
  if (kind == "open" || kind == "mkdir" || kind == "rename" || kind == "unlink" ||
      kind == "rmdir" || kind == "chmod") {
    errors.emplace_back("EROFS");
  }
  return errors;
}

// An install root for the runs, in memory where there is a tmpfs (a flush of it costs nothing),
// with v1 laid out and v2's archive kept beside it to be put in place before each run.
class FailedCall : public testing::TestWithParam<unsigned> {
 protected:
  FailedCall() : root_(root_place()) {
    if (shm_) to_remove_ = root_.path();
    root_.write_update(V2);
    fs::copy_file(root_ / "update.zip", archive_.path() / "update.zip");
  }
  ~FailedCall() override {
    std::error_code ignored;
    if (to_remove_) fs::remove_all(*to_remove_, ignored);
  }
  FailedCall(const FailedCall&) = delete;
  FailedCall& operator=(const FailedCall&) = delete;

  void lay_out() {
    lay_out_v1(root_);
    fs::copy_file(archive_.path() / "update.zip", root_ / "update.zip");
  }

  test_support::RunResult run(const Environment& more) const {
    Environment environment = {{"TARNWICK_INSTALL_WORKERS", std::to_string(GetParam())}};
    environment.insert(environment.end(), more.begin(), more.end());
    return test_support::run_program(root_ / "updater", root_.path(), std::nullopt, environment);
  }

  // The calls of each kind that a clean run makes.
  std::map<std::string, long> count_calls(const Environment& scenario) {
    lay_out();
    Environment environment = scenario;
    environment.emplace_back("LD_PRELOAD", FAULT_SHIM);
    environment.emplace_back("TARNWICK_FAULT_COUNTS", (archive_.path() / "counts").string());
    const test_support::RunResult result = run(environment);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::map<std::string, long> counts;
    std::istringstream lines(read_text(archive_.path() / "counts"));
    std::string kind;
    long count = 0;
    while (lines >> kind >> count) counts[kind] = count;
    return counts;
  }

  // What a faulted run left, and then a clean run; failures name the fault.
  void check_fault(const Fault& fault, const Environment& scenario) {
    SCOPED_TRACE(fault.kind + " #" + std::to_string(fault.at) + " " + fault.error +
                 (fault.sticky ? " sticky" : "") + ", " + std::to_string(GetParam()) + " workers");
    lay_out();
    Environment environment = scenario;
    environment.insert(environment.end(), {{"LD_PRELOAD", FAULT_SHIM},
                                           {"TARNWICK_FAULT_KIND", fault.kind},
                                           {"TARNWICK_FAULT_AT", std::to_string(fault.at)},
                                           {"TARNWICK_FAULT_ERROR", fault.error},
                                           {"TARNWICK_FAULT_STICKY", fault.sticky ? "1" : "0"}});
    const test_support::RunResult faulted = run(environment);
    const bool archive = fs::exists(root_ / "update.zip");
    const Tree game = game_of(root_);
    const std::string errors = read_text(root_ / "logs/error.log");
    ASSERT_TRUE(faulted.exit_status == 0 || faulted.exit_status == 1)
        << faulted.exit_status << " " << faulted.err;
    const bool executable = game == v2_ && test_support::mode_of(root_ / "tarnwick") == 0755U;
    const bool recovery_announced = archive && fs::exists(root_ / ".tarnwick-merge") &&
                                    errors.find(updater::MERGE_UNDONE_LATER) != std::string::npos;
    Tally& tally = tallies_[fault.kind + " " + fault.error + (fault.sticky ? " sticky" : "")];
    ++tally.runs;
    if (game != v1_ && game != v2_ && !recovery_announced) ++tally.mixed;
    if (game == v2_ && !executable) ++(archive ? tally.not_executable : tally.unstartable);
    if (game == v2_) {
      EXPECT_TRUE(executable) << "the new game cannot start";
      EXPECT_TRUE(faulted.exit_status == 1 || !archive) << "ended 0 with the archive";
    } else if (game == v1_) {
      EXPECT_TRUE(archive) << "the old game without the archive";
      EXPECT_EQ(faulted.exit_status, 1) << "ended 0 with the old game";
    } else {
      // Only a fault that stays can stop the undoing of a failed merge: its line says so, and
      // the archive and the work folder wait for the next run's recovery.
      EXPECT_TRUE(fault.sticky) << test_support::tree_difference(game, v1_) << errors;
      EXPECT_TRUE(archive && fs::exists(root_ / ".tarnwick-merge")) << errors;
      EXPECT_NE(errors.find(updater::MERGE_UNDONE_LATER), std::string::npos) << errors;
    }

    // Where the archive has gone, the update is installed, and the clean run finds none.
    const test_support::RunResult clean = run(scenario);
    EXPECT_EQ(clean.exit_status, archive ? 0 : 1) << read_text(root_ / "logs/error.log");
    EXPECT_EQ(game_of(root_), v2_) << test_support::tree_difference(game_of(root_), v2_);
    EXPECT_FALSE(fs::exists(root_ / "update.zip"));
    EXPECT_EQ(test_support::mode_of(root_ / "tarnwick"), 0755U);
    if (clean.exit_status != (archive ? 0 : 1) || game_of(root_) != v2_) ++tally.not_finished;
  }

  // The runs of each kind of call and error, and those that left a mix of the two games, the new
  // game unable to start without the archive, or not executable beside it, or that a clean run
  // did not finish: the table a change of the updater's failure paths is judged by.
  void print_tallies() const {
    for (const auto& [fault, tally] : tallies_) {
      std::cout << "[ faults   ] " << fault << ": " << tally.runs << " runs, " << tally.mixed
                << " mixed, " << tally.unstartable << " unstartable without the archive, "
                << tally.not_executable << " not executable beside it, " << tally.not_finished
                << " not finished by a clean run\n";
    }
  }

  // Every kind of call, with each of its errors, once and staying, at each N of the sweep.
  void sweep(const Environment& scenario) {
    lay_out();
    v1_ = game_of(root_);
    const std::map<std::string, long> counts = count_calls(scenario);
    v2_ = game_of(root_);
    ASSERT_NE(v1_, v2_);
    ASSERT_FALSE(counts.empty()) << "the fault shim counted nothing";
    const char* sweep = std::getenv("TARNWICK_FAULT_SWEEP");
    const long stride = sweep != nullptr && std::string(sweep) == "full" ? 1 : 16;
    for (const auto& [kind, count] : counts) {
      for (const std::string& error : errors_of(kind)) {
        for (const bool sticky : {false, true}) {
          for (long at = 1; at <= count; ++at) {
            if ((at - 1) % stride != 0 && at != count) continue;
            check_fault({kind, at, error, sticky}, scenario);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
    print_tallies();
  }

 private:
  // /dev/shm where it is a tmpfs of its own, else the temporary directory.
  InstallRoot root_place() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error)) {
      fs::path place = "/dev/shm" / archive_.path().filename();
      shm_ = true;
      return InstallRoot(place);
    }
    return InstallRoot();
  }

  test_support::TempDir archive_;  // first: the root's place is named after it
  bool shm_ = false;
  InstallRoot root_;
  std::optional<fs::path> to_remove_;
  struct Tally {
    int runs = 0;
    int mixed = 0;
    int unstartable = 0;
    int not_executable = 0;
    int not_finished = 0;
  };
  std::map<std::string, Tally> tallies_;
  Tree v1_;
  Tree v2_;
};

TEST_P(FailedCall, LeavesTheOldGameOrTheNewWholeAndACleanRunInstalls) {
#ifdef RELIABILITY_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
  sweep({});
}

// The merge's rename of assets/ fails as across file systems, so the updater copies the folder
// in: each call of the copy fails in turn.
TEST_P(FailedCall, InTheCopyOfAFolderLeavesTheOldGameOrTheNewWhole) {
#ifdef RELIABILITY_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers' runtime must be loaded before any other library";
#endif
  sweep({{"TARNWICK_FAULT_EXDEV", "tarnwick_update_v2/assets"}});
}

INSTANTIATE_TEST_SUITE_P(Workers, FailedCall, testing::Values(1U, 4U),
                         [](const auto& row) { return std::to_string(row.param) + "Workers"; });

}  // namespace
