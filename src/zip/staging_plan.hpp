// Which members of an archive are written in place, straight to their names, into the update
// folders that the extraction emptied before writing (the staging area), and which directories are
// made ahead of the members' turns. A pure rule over the members' path parts: the extraction
// applies it, and tests check it on every host.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

// One member as the rule sees it: its path parts under the root, or none where its name is
// refused (a device name, say), and whether it names a directory.
struct StagedPath {
  std::span<const std::string> parts;
  bool refused = false;
  bool directory = false;
};

struct StagingPlan {
  // Per member: how many leading parts of its directory (the parts but the last, for a file; all
  // of them, for a directory member) are made ahead of the member's turn, in archive order.
  std::vector<std::size_t> ahead;
  // Per member: whether its data is written by a worker straight to its target, with no pending
  // file and no rename. Only for file members whose every directory is made ahead.
  std::vector<bool> in_place;
};

// `part` as a file system that folds names compares it: ASCII letters in lower case, trailing
// dots and spaces cut (Windows, FAT and a case-folding ext4 take "Data", "data." and "DATA " for
// one entry).
std::string folded_part(std::string_view part);

// Whether a name part may meet another under rules the plan does not model: a '~' (the name may
// be another's 8.3 alias) or a character beyond ASCII (folded by a file system's own tables, or
// normalised). An archive holding one goes in archive order throughout.
bool has_unmodelled_part(std::span<const std::string> parts);

// The plan for `members` (in archive order) when the root's directories `staging` (as the members
// spell them) were emptied before anything is written. A member below a staging directory goes
// in place, and its directories are made ahead, unless another member names the same entry
// (folded_part(), part by part) as a file twice, or as a file and a directory: those keep their
// turn, as do all members where any holds an unmodelled part or spells a staging directory
// otherwise, folded alike.
StagingPlan plan_staging(std::span<const StagedPath> members, std::span<const std::string> staging);

}  // namespace zip
