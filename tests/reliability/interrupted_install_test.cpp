// The updater killed with SIGKILL (TerminateProcess on Windows) at seeded random moments while it
// installs a realistic update (a few hundred files, some of several megabytes, about 32 MB), then
// run again.
//
// While the archive is still there, the second run must finish the installation and leave the
// same tree as an uninterrupted one, with no temporary or set-aside entry behind. Once the
// archive has been deleted there is nothing left to rerun: the game's files must then be
// complete, and the test reports whether the recently-updated marker was written. One test also
// kills the rerun, to show that settling an interrupted merge can itself be interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "reliability/reliability_support.hpp"
#include "support/tree.hpp"
#include "zip/extract.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using reliability::Outcome;
using test_support::Tree;

constexpr unsigned KILL_SEED = 715517;
constexpr double EARLY_SECONDS = 0.02;
const std::vector<std::string> RUN_FILES = {"updater", "logs", ".tarnwick-updater.lock"};

const std::string MOVING = "Moving files from ";
const std::string UPDATE_FOLDER = "tarnwick_update_2.0/";
const std::string MERGED = "Update unpacked and merged successfully!";

// When, after the start, each phase of an uninterrupted run began, as seen from outside.
struct PhaseTimes {
  double moving = 0;  // the "Moving files from" line appeared
  double merged = 0;  // "Update unpacked and merged successfully!" appeared
  double exited = 0;  // the process ended
  // From the log's own timestamps: how long the archive stood deleted without the marker.
  double unmarked = 0;
};

// The seconds of the day of the event-log record whose message begins with `start`.
double logged_at(const fs::path& root, const std::string& start) {
  static const std::regex record(
      R"re(^\{"timestamp": "[0-9-]+T(\d{2}):(\d{2}):(\d{2}(\.\d{6})?)", "event": "What happened: (.*)$)re");
  for (const std::string& line : test_support::read_lines(root / "logs/event.log")) {
    std::smatch match;
    if (std::regex_match(line, match, record) && match[5].str().starts_with(start)) {
      return std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]);
    }
  }
  return 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool log_has(const fs::path& root, const std::string& start) {
  for (const std::string& line : test_support::log_messages(root / "logs/event.log")) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// Waits until the event log holds a line beginning with `start`; false after `limit` seconds.
bool wait_for_line(const fs::path& root, const std::string& start, double limit) {
  const Clock::time_point begin = Clock::now();
  while (!log_has(root, start)) {
    if (seconds_since(begin) > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Waits until nothing stands at `path`; false after `limit` seconds.
bool wait_until_gone(const fs::path& path, double limit) {
  const Clock::time_point begin = Clock::now();
  while (fs::exists(path)) {
    if (seconds_since(begin) > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// Where a killed run stopped, from its last event line and the archive's presence.
std::string landing(const fs::path& root, bool finished) {
  if (finished) return "finished before the kill";
  const std::vector<std::string> events = test_support::log_messages(root / "logs/event.log");
  const std::string last = events.empty() ? "" : events.back();
  const bool archive = fs::exists(root / "update.zip");
  if (last.empty() || last == "Updater started.") return "before extraction";
  if (last.starts_with("Unpacking update from")) return "extraction";
  if (last.starts_with(MOVING)) return "merge";
  if (last == MERGED) return archive ? "before deleting the archive" : "archive just deleted";
  if (last.starts_with("Constant 'true'")) return "marker written";
  return "writing the marker";
}

// The whole contents a file under the root may hold, by its path as installed: its old
// content, or a member's data in one of the archives.
using WholeContents = std::map<std::string, std::set<std::string>>;

void add_whole_contents(WholeContents& whole, const Tree& tree) {
  for (const auto& [path, value] : tree) {
    if (value == "dir") continue;
    const std::string installed =
        path.starts_with(UPDATE_FOLDER) ? path.substr(UPDATE_FOLDER.size()) : path;
    whole[installed].insert(value);
  }
}

// The members of `archive` as extracted, by path.
Tree extracted(const fs::path& archive) {
  const test_support::TempDir dir;
  zip::extract_archive(archive, dir.path());
  return test_support::tree_of(dir.path());
}

// The files under `root` that hold neither a whole content of `whole` for their path (in the
// update folder and in the merge's work folder, the path they are installed at) nor are pending
// files, which only ever stand under their own hidden names. The run's own files, the archive and
// the marker are left out.
//
// A killed extraction may leave files partly written in the update folder, which it empties
// before it writes there and where the workers write members in place: nothing merges that folder
// before its extraction ended, and the rerun empties it again. partial_files() names them too;
// outside_staging() leaves them out.
std::vector<std::string> partial_files(const fs::path& root, const WholeContents& whole) {
  std::vector<std::string> partial;
  for (const auto& [path, value] : test_support::tree_of(
           root, {"updater", "logs", "update.zip", "environment", ".tarnwick-updater.lock"})) {
    const std::string name = fs::path(path).filename().string();
    if (value == "dir" || (name.starts_with(".extract-") && name.ends_with(".part"))) continue;
    std::string installed = path;
    for (const std::string& prefix : {UPDATE_FOLDER, std::string(".tarnwick-merge/replaced/"),
                                      std::string(".tarnwick-merge/incoming/")}) {
      if (installed.starts_with(prefix)) installed = installed.substr(prefix.size());
    }
    const auto found = whole.find(installed);
    if (found == whole.end() || !found->second.contains(value)) {
      partial.push_back(path + " (" + test_support::shown(value) + ")");
    }
  }
  return partial;
}

// `partial` without the files in the update folder.
std::vector<std::string> outside_staging(std::vector<std::string> partial) {
  std::erase_if(partial, [](const std::string& path) { return path.starts_with(UPDATE_FOLDER); });
  return partial;
}

enum class Target { extraction, merge, tail, anywhere };

// Each test kills and reruns the updater a dozen times or more: the suite's name labels them slow
// (tests/CMakeLists.txt).
class InterruptedInstallSlow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (platform::host_os == platform::Os::windows) {
      data_ = new fs::path(reliability::prebuilt("realistic"));
      return;
    }
    scratch_ = new test_support::TempDir();
    data_ = new fs::path(scratch_->path());
    reliability::run_python(
        {reliability::source_file("realistic_update.py").string(), data_->string()});
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
    delete scratch_;
    scratch_ = nullptr;
  }

  static fs::path update_zip() { return *data_ / "update.zip"; }

  // A fresh install root holding version 1 and the update.
  void lay_out_root() const {
    sandbox_.reset_root();
    reliability::copy_tree(*data_ / "old", sandbox_.root());
    const fs::path archive = sandbox_.root() / "update.zip";
    // A link saves copying, but not under Wine: it puts off deleting a name of a file that is
    // open under any of its names, so another test's run of the shared archive would keep this
    // one's in place.
    if (platform::host_os == platform::Os::windows) {
      fs::copy_file(update_zip(), archive);
      return;
    }
    std::error_code error;
    fs::create_hard_link(update_zip(), archive, error);
    if (error) fs::copy_file(update_zip(), archive);
  }

  // Installs once without interruption, noting when each phase began; gives the tree.
  Tree reference_install(PhaseTimes& times) const {
    lay_out_root();
    const Clock::time_point start = Clock::now();
    test_support::ChildProcess run(reliability::updater_run(sandbox_.root(), streams_.path()));
    if (wait_for_line(sandbox_.root(), MOVING, 60)) times.moving = seconds_since(start);
    if (wait_for_line(sandbox_.root(), MERGED, 60)) times.merged = seconds_since(start);
    const test_support::ProcessEnd end = run.wait();
    times.exited = seconds_since(start);
    EXPECT_FALSE(end.killed);
    EXPECT_EQ(end.exit_status, 0);
    // The archive goes just before "Removed update zip", the marker just before "Constant".
    times.unmarked =
        logged_at(sandbox_.root(), "Constant 'true'") - logged_at(sandbox_.root(), MERGED);
    return test_support::tree_of(sandbox_.root(), RUN_FILES);
  }

  // Kills runs at moments drawn for `target`, reruns each and checks the result.
  void reset_logs() const {
    fs::remove_all(sandbox_.root() / "logs");
    fs::create_directory(sandbox_.root() / "logs");
  }

  // Runs the updater again on what the root holds: it must complete the installation.
  void rerun_to_completion() const {
    reset_logs();
    const test_support::RunResult result = sandbox_.run();
    std::string problem;
    const auto outcome = reliability::read_outcome(sandbox_.root(), result, problem);
    EXPECT_TRUE(outcome.has_value()) << problem;
    if (outcome) {
      EXPECT_EQ(outcome->outcome, Outcome::complete) << problem;
    }
  }

  // Starts the updater, kills it at a moment drawn for `target` and tells where it stopped.
  std::string start_and_kill(Target target, const PhaseTimes& times, std::mt19937& random,
                             double& delay) const {
    bool finished = false;
    {
      const Clock::time_point start = Clock::now();
      test_support::ChildProcess run(reliability::updater_run(sandbox_.root(), streams_.path()));
      switch (target) {
        case Target::extraction:
          delay = std::uniform_real_distribution<double>(0, times.moving)(random);
          std::this_thread::sleep_until(start + std::chrono::duration<double>(delay));
          break;
        case Target::anywhere:
          // Half of these within the first milliseconds, where a run settles what the run
          // before it left of an interrupted merge.
          delay = std::uniform_real_distribution<double>(
              0, random() % 2 == 0 ? EARLY_SECONDS : times.exited)(random);
          std::this_thread::sleep_until(start + std::chrono::duration<double>(delay));
          break;
        case Target::merge:
          wait_for_line(sandbox_.root(), MOVING, 60);
          delay = std::uniform_real_distribution<double>(0, times.merged - times.moving)(random);
          std::this_thread::sleep_for(std::chrono::duration<double>(delay));
          break;
        case Target::tail:
          // From the archive's deletion to the marker's write.
          wait_until_gone(sandbox_.root() / "update.zip", 60);
          delay = std::uniform_real_distribution<double>(0, times.unmarked)(random);
          std::this_thread::sleep_for(std::chrono::duration<double>(delay));
          break;
      }
      run.kill();
      const test_support::ProcessEnd end = run.wait();
      finished = !end.killed;
      if (finished) {
        EXPECT_EQ(end.exit_status, 0);
      }
    }
    std::string where = landing(sandbox_.root(), finished);
    if (fs::exists(sandbox_.root() / ".tarnwick-merge")) where += " (merge work directory left)";
    return where;
  }

  // Kills runs at moments drawn for `target` (and, with `kill_rerun_too`, the first rerun at
  // any moment as well), reruns each and checks the result.
  void kill_and_rerun(Target target, int iterations, unsigned seed, bool kill_rerun_too = false) {
    PhaseTimes times;
    const Tree reference = reference_install(times);
    ASSERT_TRUE(reference.contains("environment/recentlyupdated"));
    ASSERT_GT(times.merged, 0.0);
    Tree reference_without_marker = reference;
    reference_without_marker.erase("environment");
    reference_without_marker.erase("environment/recentlyupdated");
    // Whenever the kill falls, every file holds its old content or a member's whole data.
    WholeContents whole;
    add_whole_contents(whole, test_support::tree_of(*data_ / "old"));
    add_whole_contents(whole, extracted(update_zip()));

    std::mt19937 random(seed);
    std::map<std::string, int> landings;
    std::map<std::string, int> second_landings;
    std::map<std::string, int> after_deletion;
    int reruns = 0;
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < iterations && !HasFailure(); ++i) {
      lay_out_root();
      double delay = 0;
      const std::string where = start_and_kill(target, times, random, delay);
      ++landings[where];
      SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay) +
                   " s, landed: " + where);
      const std::vector<std::string> partial = partial_files(sandbox_.root(), whole);
      EXPECT_EQ(outside_staging(partial), std::vector<std::string>{});
      if (!partial.empty()) ++landings["with members partly written in the update folder"];
      if (kill_rerun_too && fs::exists(sandbox_.root() / "update.zip")) {
        reset_logs();
        double second_delay = 0;
        const std::string second = start_and_kill(Target::anywhere, times, random, second_delay);
        ++second_landings[second];
      }

      if (fs::exists(sandbox_.root() / "update.zip")) {
        // The archive is still there: a rerun must finish the job.
        rerun_to_completion();
        ++reruns;
        const Tree tree = test_support::tree_of(sandbox_.root(), RUN_FILES);
        EXPECT_TRUE(tree == reference) << test_support::tree_difference(tree, reference);
        EXPECT_EQ(reliability::leftover_temporaries(sandbox_.root()), std::vector<std::string>{});
      } else {
        // Past the archive's deletion the merge is complete; only the marker may be missing, or
        // the temporary file of its write be left beside it.
        Tree tree = test_support::tree_of(sandbox_.root(), RUN_FILES);
        const bool marker = tree.contains("environment/recentlyupdated");
        const std::vector<std::string> left = reliability::leftover_temporaries(sandbox_.root());
        std::string state = marker ? "marker written" : "no marker";
        if (!left.empty()) state += ", marker's temporary file left";
        ++after_deletion[state];
        for (const std::string& entry : left) {
          EXPECT_TRUE(entry.starts_with("environment/")) << entry;
        }
        std::erase_if(tree,
                      [](const auto& entry) { return entry.first.starts_with("environment"); });
        EXPECT_TRUE(tree == reference_without_marker)
            << "the game's files are not complete:"
            << test_support::tree_difference(tree, reference_without_marker);
        // And a rerun finds nothing to do.
        const test_support::RunResult result = sandbox_.run();
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(test_support::log_messages(sandbox_.root() / "logs/error.log").back(),
                  "No update ZIP found at " + test_support::joined(sandbox_.root(), "update.zip"));
      }
    }

    std::cout << "[ figures  ] kills aimed at the "
              << (target == Target::extraction ? "extraction"
                  : target == Target::merge ? (kill_rerun_too ? "merge, then the rerun" : "merge")
                                            : "deletion and marker")
              << ": " << iterations << " in " << seconds_since(begin) << " s (uninterrupted run "
              << times.exited << " s, merge from " << times.moving << " s to " << times.merged
              << " s; archive deleted and no marker yet for at most " << times.unmarked * 1000
              << " ms); reruns that completed " << reruns << ";";
    for (const auto& [where, count] : landings)
      std::cout << " landed " << where << " " << count << ";";
    for (const auto& [where, count] : second_landings) {
      std::cout << " rerun killed too, landed " << where << " " << count << ";";
    }
    for (const auto& [state, count] : after_deletion) {
      std::cout << " archive gone, " << state << " " << count << ";";
    }
    std::cout << std::endl;
  }

  reliability::Sandbox sandbox_;
  test_support::TempDir streams_;
  // Where the installed game and the update are: made by Python for this test program, or on
  // Windows by the build.
  static fs::path* data_;
  static test_support::TempDir* scratch_;
};

fs::path* InterruptedInstallSlow::data_ = nullptr;
test_support::TempDir* InterruptedInstallSlow::scratch_ = nullptr;

// Killed at any moment of the extraction, every file under the root outside the update folder
// holds its old content or a member's whole data; in the update folder, where the workers write
// members in place, a file may be cut short. A rerun with another archive of the same update folder
// then merges what the killed run extracted along with its own members: those files must be whole
// too.
TEST_F(InterruptedInstallSlow, KilledDuringTheExtractionNoFileHoldsPartOfAMember) {
  PhaseTimes times;
  reference_install(times);
  ASSERT_GT(times.moving, 0.0);
  const test_support::TempDir other;
  const fs::path other_zip = other.path() / "update.zip";
  zip_test::write_zip(other_zip, {{UPDATE_FOLDER + "readme.txt", "Tarnwick 2.1\n"},
                                  {UPDATE_FOLDER + "data/hotfix.txt", "hotfix"}});
  WholeContents whole;
  add_whole_contents(whole, test_support::tree_of(*data_ / "old"));
  add_whole_contents(whole, extracted(update_zip()));
  add_whole_contents(whole, extracted(other_zip));

  std::mt19937 random(KILL_SEED + 4);
  std::map<std::string, int> landings;
  int partly_extracted = 0;
  int partly_written = 0;
  const int iterations = reliability::scaled(16);
  for (int i = 0; i < iterations && !HasFailure(); ++i) {
    lay_out_root();
    double delay = 0;
    const std::string where = start_and_kill(Target::extraction, times, random, delay);
    ++landings[where];
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay) +
                 " s, landed: " + where);
    const std::vector<std::string> partial = partial_files(sandbox_.root(), whole);
    EXPECT_EQ(outside_staging(partial), std::vector<std::string>{});
    if (!partial.empty()) ++partly_written;
    if (!fs::exists(sandbox_.root() / "update.zip")) continue;
    if (fs::exists(sandbox_.root() / UPDATE_FOLDER)) ++partly_extracted;

    fs::remove(sandbox_.root() / "update.zip");
    fs::copy_file(other_zip, sandbox_.root() / "update.zip");
    rerun_to_completion();
    EXPECT_EQ(partial_files(sandbox_.root(), whole), std::vector<std::string>{});
    EXPECT_EQ(reliability::leftover_temporaries(sandbox_.root()), std::vector<std::string>{});
  }
  std::cout << "[ figures  ] kills during the extraction: " << iterations << ", of which "
            << partly_extracted << " left a partly extracted update folder, " << partly_written
            << " with members partly written in it;";
  for (const auto& [where, count] : landings)
    std::cout << " landed " << where << " " << count << ";";
  std::cout << std::endl;
}

TEST_F(InterruptedInstallSlow, KilledDuringTheExtractionARerunFinishesTheInstall) {
  kill_and_rerun(Target::extraction, reliability::scaled(16), KILL_SEED);
}

TEST_F(InterruptedInstallSlow, KilledDuringTheMergeARerunFinishesTheInstall) {
  kill_and_rerun(Target::merge, reliability::scaled(16), KILL_SEED + 1);
}

TEST_F(InterruptedInstallSlow, KilledDuringTheMergeAndAgainDuringTheRerunAThirdRunFinishes) {
  kill_and_rerun(Target::merge, reliability::scaled(16), KILL_SEED + 3, true);
}

TEST_F(InterruptedInstallSlow, KilledAfterTheMergeTheGameIsCompleteOrARerunFinishesIt) {
  kill_and_rerun(Target::tail, reliability::scaled(12), KILL_SEED + 2);
}

}  // namespace
