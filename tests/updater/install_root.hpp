// Support for tests that run the built updater program as a user would: a throwaway install
// root holding a copy of the updater, a stand-in game that records how it was started, update
// archives written by Python's zipfile, and a runner that captures the exit status, the
// standard streams and the time the run took.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_cwd.hpp"

namespace updater_test {

// An archive member; a name ending with "/" is a directory member.
struct Member {
  std::string name;
  std::string data;
};

// Writes a ZIP archive of `members`, Deflate-compressed, in the given order.
void write_zip(const std::filesystem::path& archive, const std::vector<Member>& members);

struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

// Runs `program` with `working_directory` as its working directory and waits for it. With
// `leaked_descriptor`, the program also gets that descriptor number open (on /dev/null, without
// close-on-exec), as an inherited descriptor it did not open itself.
RunResult run_program(const std::filesystem::path& program,
                      const std::filesystem::path& working_directory,
                      std::optional<int> leaked_descriptor = std::nullopt);

// What the stand-in game wrote about its start: "cwd", "argc", "marker" and "fd57" keys.
using GameRecord = std::map<std::string, std::string>;

// A fresh install root with a copy of the updater and a logs directory (the updater's working
// directory in most tests is the install root).
class InstallRoot {
 public:
  InstallRoot();

  // The install root as the updater sees it: canonical, as text.
  [[nodiscard]] const std::filesystem::path& path() const { return root_; }
  [[nodiscard]] std::string text() const { return root_.string(); }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return root_ / name;
  }

  // Installs the stand-in game `tarnwick`, a shell script that writes its record and then
  // sleeps `linger_seconds` before ending.
  void install_game(int linger_seconds = 0) const;
  // Writes update.zip into the install root.
  void write_update(const std::vector<Member>& members) const;

  // Runs the installed updater from `working_directory` (the install root by default).
  [[nodiscard]] RunResult run(
      const std::optional<std::filesystem::path>& working_directory = std::nullopt,
      std::optional<int> leaked_descriptor = std::nullopt) const;

  // The game's record once it has been written, waiting up to a few seconds for it; no value
  // when the game did not write one in that time.
  [[nodiscard]] std::optional<GameRecord> wait_for_game(double seconds = 5.0) const;

 private:
  test_support::TempDir dir_;
  std::filesystem::path root_;
};

// The install root's tree as relative path -> "dir", "file:<content>", "link:<target>" or
// "special" (pipes and the like), leaving out the names in `skip` at the top level.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root,
                                           const std::vector<std::string>& skip = {});

// The messages of a log's records, without the "What happened: " prefix; records of another
// form are kept whole so that comparisons fail.
std::vector<std::string> log_messages(const std::filesystem::path& log_file);

// The permission bits of `path` (following links), e.g. 0755.
unsigned mode_of(const std::filesystem::path& path);

}  // namespace updater_test
