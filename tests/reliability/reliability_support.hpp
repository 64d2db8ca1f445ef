// Support for the reliability tests, which run the built updater many times: how many runs a
// build can afford, a sandbox around the install root in which an escaped write would show, and
// the reading of a run's outcome from its exit status and log lines.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"

namespace reliability {

// `count` runs in an optimised build; fewer, but at least one, where the updater is built with
// sanitizers and runs several times slower, and on Windows, where the tests run under Wine and
// every start of a program costs far more.
int scaled(int count);

// The outcome classes of a run, as the outcome table of the updater has them.
enum class Outcome {
  complete,          // exit 0 after a complete installation (the game is never installed here)
  no_update_zip,     // "No update ZIP found at ..."
  no_update_folder,  // "No extracted update folder found after unpacking"
  bad_archive,       // "Failed to unpack update: bad ZIP file ..."
  other_failure,     // "Failed to unpack update: " + the text of the failure
};

const char* name_of(Outcome outcome);

struct RunOutcome {
  Outcome outcome = Outcome::other_failure;
  std::string failure_text;  // the text after "Failed to unpack update: " for other failures
};

// A directory holding the install root "root" (with a copy of the updater and a logs
// directory) and nothing else but what the test puts there: whatever escapes the install root
// lands beside it.
class Sandbox {
 public:
  // In a fresh temporary directory, or at `location` for archives made beforehand that name
  // the sandbox's path (whatever an earlier test left there is removed first).
  explicit Sandbox(const std::optional<std::filesystem::path>& location = std::nullopt);
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  ~Sandbox();

  [[nodiscard]] const std::filesystem::path& path() const { return sandbox_; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
  [[nodiscard]] std::string root_text() const { return root_.text(); }

  // Runs the updater with the install root as its working directory.
  [[nodiscard]] test_support::RunResult run() const;

  // Empties the install root but for the updater and an empty logs directory.
  void reset_root() const;

  // The top-level names of the sandbox, sorted.
  [[nodiscard]] std::vector<std::string> top_level() const;

 private:
  std::optional<test_support::TempDir> dir_;
  std::filesystem::path sandbox_;
  test_support::InstallRoot root_;
};

// Reads the outcome of a run from the install root's logs, its exit status and its standard
// streams. Gives no value, and fills `problem`, when the run does not end in exactly one row of
// the outcome table: a signal or any other exit status, output on a standard stream, other
// error lines, or event lines out of their order.
std::optional<RunOutcome> read_outcome(const std::filesystem::path& root,
                                       const test_support::RunResult& result, std::string& problem);

// The relative paths of temporary or set-aside entries of the updater and the library left
// under `root`: the merge's work directory, extraction temporaries and value-file temporaries.
std::vector<std::string> leftover_temporaries(const std::filesystem::path& root);

// How to start the updater of the install root `root` with the root as its working directory
// and its standard streams going to files in `streams` (the directory must exist).
test_support::ProcessSetup updater_run(const std::filesystem::path& root,
                                       const std::filesystem::path& streams);

// Copies the tree `from` into the existing directory `to`.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Runs python3 with `arguments` and fails the calling test's setup by exception when it fails.
// Not on Windows: a Windows test program cannot start Python (under Wine), so there the build
// makes what the tests need beforehand (make_fixtures.py), and prebuilt() finds it.
void run_python(const std::vector<std::string>& arguments);

// The path of a file of this test folder in the source tree.
std::filesystem::path source_file(const std::string& name);

// The path of what make_fixtures.py wrote at build time (RELIABILITY_FIXTURES_DIR).
std::filesystem::path prebuilt(const std::string& name);

// Classes `archives` with CPython's zipfile in one Python process, as "clean", "damaged" or
// "other", keyed by file name; `scratch` receives the extracted trees. Where the build wrote the
// fixtures, the classes of its own archives and of every truncation of base.zip come from
// prebuilt("hostile/classes.txt"), which make_fixtures.py wrote; Python classes the others, or
// on Windows, which cannot start it, they are left out.
std::map<std::string, std::string> zipfile_classes(
    const std::vector<std::filesystem::path>& archives, const std::filesystem::path& scratch);

}  // namespace reliability
