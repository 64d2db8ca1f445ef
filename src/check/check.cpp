/*
 * Turns one update archive, and optionally an install root, into a CheckResult that reduces to an
 * exit status. check_update() settles the root, lists the directories standing in it and runs
 * predict(), then derives the findings under Linux and under Windows rules from the members
 * predict() returned. The two lists are merged into shared rows before the folders and the
 * signature report are completed. The CheckResult methods only read what was gathered, so they are
 * meaningful once check_update() has returned.
 */
#include "check/check.hpp"

#include <algorithm>
#include <unordered_map>

#include "check/side_by_side.hpp"
#include "platform/platform.hpp"
#include "updater/contract.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> directories_now(const PlannedTree& tree) {
  std::vector<std::string> names;
  for (const std::string& name : tree.list(tree.resolved_root())) {
    if (tree.is_directory(tree.resolved_root() / platform::to_fs_path(name))) {
      names.push_back(name);
    }
  }
  return names;
}

// One row per finding, whichever platforms share it. Found by hash: an archive may hold tens of
// thousands of findings.
std::vector<PlatformFinding> merged(const std::vector<Finding>& on_linux,
                                    const std::vector<Finding>& on_windows) {
  // The NUL separators keep the three fields apart, so "ab" + "c" and "a" + "bc" give different
  // keys. The platform is left out of the key, since it is what the merge folds together.
  const auto key = [](const Finding& finding) {
    std::string text(finding_id(finding.kind));
    text += '\0';
    text += finding.member;
    text += '\0';
    text += finding.text;
    return text;
  };
  std::vector<PlatformFinding> rows;
  std::unordered_map<std::string, std::size_t> row_of;
  for (const Finding& finding : on_linux) {
    // emplace() keeps the first row of a key, so a finding repeated in the Linux list still gets
    // its own row, while a Windows match marks the first one.
    row_of.emplace(key(finding), rows.size());
    rows.push_back({finding, true, false});
  }
  for (const Finding& finding : on_windows) {
    if (const auto same = row_of.find(key(finding)); same != row_of.end()) {
      rows[same->second].on_windows = true;
    } else {
      rows.push_back({finding, false, true});
    }
  }
  return rows;
}

// Whether a member of the update folder `folder` (under `os`'s rules) is the updater, Linux's or
// Windows' (a pipeline may check either's archive on the other): later installs then run as
// that updater was built, with its key or with none.
bool replaces_updater(const MemberPaths& paths, const UpdateFolderChoice& folder, platform::Os os) {
  if (!folder.found()) return false;
  for (std::size_t index = 0; index < paths.members().size(); ++index) {
    const std::vector<std::string>& parts = paths.parts(index, os);
    if (parts.size() < 2 || parts[0] != folder.chosen()) continue;
    std::string name = parts[1];
    if (os == platform::Os::windows) {
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (name == "updater" || name == "updater.exe") return true;
  }
  return false;
}

}  // namespace

std::size_t CheckResult::warnings() const {
  std::size_t count = findings.size() + verdict.later_errors.size() + verdict.unlogged.size();
  if (merge_plan) {
    count += merge_plan->removed_files.size();
    // A replaces_protected finding is already in the count through `findings`, so the plan's
    // protected entries are added only when there is none; otherwise one replaced folder would
    // count twice.
    const bool protected_found = std::ranges::any_of(findings, [](const PlatformFinding& row) {
      return row.finding.kind == FindingKind::replaces_protected;
    });
    if (!protected_found) {
      count += static_cast<std::size_t>(std::ranges::count_if(
          merge_plan->entries, [](const PlanEntry& entry) { return entry.is_protected(); }));
    }
  }
  return count;
}

bool CheckResult::loses_player_data() const {
  const auto players = [](std::string_view name) {
    return holds_player_data(name, platform::host_os);
  };
  if (std::ranges::any_of(
          findings, [](const PlatformFinding& row) { return row.finding.loses_player_data; })) {
    return true;
  }
  // Without a merge plan the findings alone decide. With one, an entry such as "saves" counts only
  // when it is not newly added, for a new entry has nothing to replace.
  if (!merge_plan) return false;
  return std::ranges::any_of(
             merge_plan->entries,
             [&](const PlanEntry& entry) { return !entry.added() && players(entry.name); }) ||
         std::ranges::any_of(merge_plan->removed_files, [&](const std::string& file) {
           // The part before the first slash is the top-level entry: "saves/a.cfg" gives "saves".
           // Without a slash find() returns npos and the whole name is compared.
           return players(std::string_view(file).substr(0, file.find('/')));
         });
}

int CheckResult::exit_status() const {
  const bool may_fail =
      std::ranges::any_of(verdict.depends_on_listing, [](const Verdict::Alternative& alternative) {
        return alternative.outcome != Outcome::installs;
      });
  // The order ranks the outcomes: a possible failure outranks lost player data, which outranks
  // plain warnings. Lost saves with five warnings give 3, but 1 if some listing order would not
  // install.
  if (!verdict.installs() || may_fail) return 1;
  if (loses_player_data()) return EXIT_LOSES_PLAYER_DATA;
  return warnings() > 0 ? 2 : 0;
}

CheckResult check_update(const fs::path& archive, const std::optional<fs::path>& install_root,
                         const Progress& progress, const std::optional<signature::PublicKey>& key) {
  CheckResult result;
  result.archive = platform::to_utf8(archive);
  std::optional<PlannedTree> tree;
  if (install_root) {
    std::error_code error;
    // canonical() also requires the path to exist, so a missing root is reported here, before the
    // archive is looked at.
    const fs::path root = fs::canonical(*install_root, error);
    if (error) platform::throw_path_error(error, platform::to_utf8(*install_root));
    result.install_root = platform::to_utf8(root);
    result.paths.root_dir = *result.install_root;
    result.paths.real_root = true;
    tree.emplace(root, false);
  } else {
    result.paths.root_dir = std::string(ANY_INSTALL_ROOT);
    tree.emplace(platform::to_fs_path(result.paths.root_dir), true);
  }
  result.paths.update_zip = platform::join_path(result.paths.root_dir, updater::UPDATE_ZIP_NAME);

  FindingContext context;
  context.existing_directories = directories_now(*tree);
  if (install_root) {
    context.windows_root = result.paths.root_dir;
    if (!context.windows_root.ends_with(platform::path_separator(platform::host_os))) {
      context.windows_root += platform::path_separator(platform::host_os);
    }
  }
  result.windows_root = context.windows_root;

  Prediction prediction = predict(archive, result.paths, *tree, progress, key);
  // Only the verdict and the signature are moved out; the prediction's members, folder and
  // extraction flag are still read below.
  result.verdict = std::move(prediction.verdict);
  result.signature = std::move(prediction.signature);
  const MemberPaths paths(prediction.members);
  // The findings go by each platform's own rule for the folder. Each platform's, and the merge
  // plan, are worked out side by side.
  const UpdateFolderChoice linux_rule = update_folder_under(paths, platform::Os::posix, context);
  const UpdateFolderChoice windows_rule =
      update_folder_under(paths, platform::Os::windows, context);
  std::vector<Finding> on_linux;
  std::vector<Finding> on_windows;
  // The two tasks write to separate variables: the first to on_linux and result.merge_plan, the
  // second to on_windows. Anything added to one must not write what the other reads or writes.
  side_by_side(
      [&] {
        on_linux = find_findings(paths, platform::Os::posix, context, linux_rule);
        if (install_root && result.verdict.merged()) {
          result.merge_plan = plan_merge(*tree, prediction.folder.chosen());
        }
      },
      [&] { on_windows = find_findings(paths, platform::Os::windows, context, windows_rule); });
  result.findings = merged(on_linux, on_windows);
  result.linux_folder = linux_rule;
  result.windows_folder = windows_rule;
  // On this machine the extraction's own result tells.
  if (prediction.extracted) {
    (platform::host_os == platform::Os::windows ? result.windows_folder : result.linux_folder) =
        prediction.folder;
  }
  // Comes after the host's folder was replaced by the extraction's own, because replaces_updater()
  // looks for the updater inside that folder.
  if (result.signature) {
    const bool windows = platform::host_os == platform::Os::windows;
    result.signature->replaces_updater = replaces_updater(
        paths, windows ? result.windows_folder : result.linux_folder, platform::host_os);
  }
  return result;
}

}  // namespace check
