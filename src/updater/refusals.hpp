// What the updater refuses to install before it changes anything: members and update entries
// that would take one of the names it keeps for its own use, reach another entry by its short
// alias, or replace the update folder itself. The rules are written once, against a view of the
// install root, so that update-check applies them to its plan of the extraction.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zip/reader.hpp"

namespace updater {

// What the merge's refusals look at: the file system as it stands (the merge itself), or the
// plan of an extraction (update-check, which so applies the merge's own rules).
class MergeView {
 public:
  virtual ~MergeView() = default;
  // The name stored for the existing entry that `path` reaches by its short 8.3 alias (Windows).
  virtual std::optional<std::string> aliased_name(const std::filesystem::path& path) const = 0;
  // Whether `a` and `b` both exist and are the same entry (on Windows, also by another spelling).
  virtual bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b) const = 0;
  // Whether `path` is a symbolic link that leads to a directory.
  virtual bool is_link_to_directory(const std::filesystem::path& path) const = 0;
};

// The file system as it stands.
class FileSystemMergeView final : public MergeView {
 public:
  std::optional<std::string> aliased_name(const std::filesystem::path& path) const override;
  bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b) const override;
  bool is_link_to_directory(const std::filesystem::path& path) const override;
};

// What the merge of the entries `names` of `folder` into `root` refuses before it moves
// anything, as the text of the failure; nothing where it refuses nothing. The names are taken in
// byte order, so that the refusal reported does not depend on the order of the listing. For each,
// in this order: a name that reaches another entry of the root by its short 8.3 alias, a name
// that would replace the folder itself, a name in RESERVED_NAMES, and a destination that is a
// symbolic link to a directory (which may lead out of the install root; removing a directory
// never follows a link).
std::optional<std::string> merge_refusal(const std::filesystem::path& folder,
                                         const std::filesystem::path& root,
                                         std::vector<std::filesystem::path> names,
                                         const MergeView& view);

// The first member, in the archive's order, that would write directly into the install root
// `root` under one of RESERVED_NAMES, as the text of the failure; nothing where there is none.
// Such a member would replace the archive being read or the lock, or be deleted with the merge's
// work directory after the run reported it installed.
std::optional<std::string> reserved_member_refusal(const std::filesystem::path& root,
                                                   std::span<const zip::ArchiveMember> members);

}  // namespace updater
