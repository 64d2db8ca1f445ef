// One check of an update archive, optionally against an install root: the verdict, the
// findings under Linux and Windows rules and the merge plan, with the exit status they make.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"
#include "check/merge_plan.hpp"
#include "check/verdict.hpp"

namespace check {

// The exit status of an update that installs and loses the players' data.
inline constexpr int EXIT_LOSES_PLAYER_DATA = 3;

// Stands for the install root in texts when none is given.
inline constexpr std::string_view ANY_INSTALL_ROOT = "<install root>";

// A finding with the platforms under whose rules it holds.
struct PlatformFinding {
  Finding finding;  // its os is the first platform it was found for
  bool on_linux = false;
  bool on_windows = false;
};

struct CheckResult {
  std::string archive;                      // as given
  std::optional<std::string> install_root;  // canonical, when given
  UpdaterPaths paths;
  Verdict verdict;
  UpdateFolderChoice linux_folder;
  UpdateFolderChoice windows_folder;
  std::string windows_root;  // against which Windows path lengths are measured
  std::vector<PlatformFinding> findings;
  std::optional<MergePlan> merge_plan;       // with an install root, when the updater installs
  std::optional<SignatureReport> signature;  // where checked against a key

  // Findings, files the merge removes, and protected entries it replaces.
  std::size_t warnings() const;
  // Whether the update replaces or overwrites the players' saves, logs or environment markers,
  // or the merge deletes a file of theirs that the update lacks.
  bool loses_player_data() const;
  // 0: installs with nothing to warn about; 1: the updater would fail (or may, depending on the
  // listing); 2: installs with warnings; 3: installs, losing the players' data.
  int exit_status() const;
};

// Checks `archive`; with `install_root` (an existing directory), against that install root as
// it stands, else against an empty one; with `key`, as an updater built with that key, which
// installs only archives signed by it. Throws std::system_error when the install root cannot
// be resolved.
CheckResult check_update(const std::filesystem::path& archive,
                         const std::optional<std::filesystem::path>& install_root,
                         const Progress& progress = {},
                         const std::optional<signature::PublicKey>& key = std::nullopt);

}  // namespace check
