// The merge plan: what the updater's merge does to a given install root. Each entry of the
// update folder takes the place of the install root's entry of its name, whole, so a directory
// of the update drops every file that only the old directory held.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/planned_tree.hpp"

namespace check {

struct PlanEntry {
  std::string name;
  EntryKind before = EntryKind::none;  // none: the entry is added
  EntryKind after = EntryKind::none;

  bool added() const noexcept { return before == EntryKind::none; }
  // logs, saves, environment (player data and the marker) or the updater itself.
  bool is_protected() const noexcept;
};

struct MergePlan {
  std::string folder;
  std::vector<PlanEntry> entries;  // in the order the merge takes them
  // The install root's files (relative paths, forward slashes) that the merge deletes and
  // nothing of the update replaces: the files of a replaced directory that the update's
  // directory lacks, and a file where the update puts a directory.
  std::vector<std::string> removed_files;
};

std::string_view kind_name(EntryKind kind) noexcept;

// The merge of `folder` (a directory of the root) in `tree` as the extraction leaves it.
MergePlan plan_merge(const PlannedTree& tree, const std::string& folder);

}  // namespace check
