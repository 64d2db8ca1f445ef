// Support for tests that run the built updater program as a user would: install roots holding
// a copy of the updater, a stand-in game that records how it was started, update archives, and a
// runner that captures the exit status, the standard streams and the time the run took.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/build_path.hpp"
#include "support/temp_cwd.hpp"

namespace test_support {

// An archive member; a name ending with "/" is a directory member.
struct Member {
  std::string name;
  std::string data;
};

// Writes a ZIP archive of `members` in the given order: Deflate-compressed by Python's zipfile,
// or on Windows, where a test program cannot start Python, stored by the tests' own writer.
void write_zip(const std::filesystem::path& archive, const std::vector<Member>& members);

// `directory` joined with `name` by the platform's separator, as the updater's messages quote
// paths (a backslash on Windows).
std::string joined(const std::filesystem::path& directory, const std::string& name);

// Why a test that needs symbolic links cannot run here, or nothing where they can be made.
std::optional<std::string> no_symbolic_links();

struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

// Runs `program` with `working_directory` as its working directory and waits for it. With
// `leaked_descriptor`, the program also gets an inherited descriptor it did not open itself
// (see ProcessSetup). `environment` is added to the program's environment.
RunResult run_program(const std::filesystem::path& program,
                      const std::filesystem::path& working_directory,
                      std::optional<int> leaked_descriptor = std::nullopt,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});

// What the stand-in game wrote about its start: "cwd", "argc" (the arguments beyond its own
// path), "marker" (yes or no) and "leaked" (open or closed) keys.
using GameRecord = std::map<std::string, std::string>;

// An install root: a copy of the built updater and an empty logs directory (the updater's
// working directory in most tests is the install root).
class InstallRoot {
 public:
  // In a fresh temporary directory of its own, removed with it.
  InstallRoot();
  // At `root`, made with its parents, for a test that places the root itself (beside other
  // directories, on another file system); left in place at destruction.
  explicit InstallRoot(const std::filesystem::path& root);

  // Another build of the updater than the tests' default one (UPDATER_BINARY).
  struct Updater {
    std::filesystem::path binary;
  };
  // In a fresh temporary directory of its own, holding `updater`.
  explicit InstallRoot(const Updater& updater);

  // The install root as the updater sees it: canonical, as text.
  [[nodiscard]] const std::filesystem::path& path() const { return root_; }
  [[nodiscard]] std::string text() const { return root_.string(); }
  // The install root joined with `name`, as the updater's messages quote it.
  [[nodiscard]] std::string text(const std::string& name) const { return joined(root_, name); }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return root_ / name;
  }

  // Empties the install root but for the updater and an empty logs directory.
  void clear() const;

  // Installs the stand-in game `tarnwick`, which writes its record and then sleeps
  // `linger_seconds` before ending: a shell script, or on Windows a copy of the fake_game
  // program, which takes its linger time from the environment of the runs.
  void install_game(int linger_seconds = 0);
  // Writes update.zip into the install root.
  void write_update(const std::vector<Member>& members) const;

  // Runs the installed updater from `working_directory` (the install root by default). With
  // `leaked_descriptor` (57 in the tests), the updater inherits a descriptor or handle it did not
  // open, which the game records as "leaked".
  [[nodiscard]] RunResult run(
      const std::optional<std::filesystem::path>& working_directory = std::nullopt,
      std::optional<int> leaked_descriptor = std::nullopt) const;

  // The game's record once it has been written, waiting up to a few seconds for it; no value
  // when the game did not write one in that time.
  [[nodiscard]] std::optional<GameRecord> wait_for_game(double seconds = 5.0) const;

 private:
  std::optional<TempDir> dir_;
  std::filesystem::path root_;
  int game_linger_seconds_ = 0;
};

// The messages of a log's records, without the "What happened: " prefix and with the JSON
// escapes undone; records of another form, or without the platform's line end (CR LF on
// Windows), are kept whole so that comparisons fail.
std::vector<std::string> log_messages(const std::filesystem::path& log_file);

// The lines of `text` without their line ends, which must be the platform's: a line without
// its carriage return on Windows is kept with "NO CR: " in front.
std::vector<std::string> text_lines(const std::string& text);

// The permission bits of `path` (following links), e.g. 0755; on Windows those the C runtime
// derives from the read-only attribute and the file name.
unsigned mode_of(const std::filesystem::path& path);

}  // namespace test_support
