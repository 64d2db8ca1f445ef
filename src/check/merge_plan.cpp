/*
 * Walks the update folder's entries in the planned tree, notes what stands at each destination and
 * what replaces it, and collects the old files that the replacement lacks. It reads the tree and
 * changes nothing.
 */
#include "check/merge_plan.hpp"

#include <algorithm>
#include <set>

#include "platform/platform.hpp"
#include "updater/contract.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

// The part below is empty when the entry itself is the file, and a slash must not follow its name
// then.
std::string joined(const std::string& name, const std::string& below) {
  return below.empty() ? name : name + "/" + below;
}

}  // namespace

bool PlanEntry::is_protected() const noexcept {
  return std::ranges::find(updater::PROTECTED_NAMES, name) != updater::PROTECTED_NAMES.end();
}

std::string_view kind_name(EntryKind kind) noexcept {
  switch (kind) {
    case EntryKind::none:
      return "nothing";
    case EntryKind::directory:
      return "directory";
    case EntryKind::file:
      return "file";
    case EntryKind::link:
      return "symbolic link";
    case EntryKind::other:
      return "special file";
  }
  return "nothing";
}

MergePlan plan_merge(const PlannedTree& tree, const std::string& folder) {
  MergePlan plan;
  plan.folder = folder;
  const fs::path source_folder = tree.follow(tree.resolved_root() / platform::to_fs_path(folder));
  for (const std::string& name : tree.list(source_folder)) {
    const fs::path source = source_folder / platform::to_fs_path(name);
    const fs::path destination = tree.resolved_root() / platform::to_fs_path(name);
    PlanEntry entry{name, tree.kind(destination), tree.kind(source)};
    const std::vector<std::string> incoming = tree.files_under(source);
    const std::set<std::string> kept(incoming.begin(), incoming.end());
    // If the old "data" holds "a" and "b" and the new one only "a", "data/b" is recorded. An old
    // file replaced by a directory yields "", recorded as the bare name.
    for (const std::string& file : tree.existing_files_under(destination)) {
      if (!kept.contains(file)) plan.removed_files.push_back(joined(name, file));
    }
    plan.entries.push_back(std::move(entry));
  }
  std::ranges::sort(plan.removed_files);
  return plan;
}

}  // namespace check
