// The root of an extraction as it writes into it: where each member's target lies, with the
// directories leading to it created on demand and checked to stay inside the root.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zip/tree_store.hpp"

namespace zip {

// Where the symbolic link `link` finally leads in `store`, following every link on the way, also
// when the last one dangles: the absolute path that opening `link` for writing would create or
// write. Throws std::system_error naming `link` when a step cannot be read or there are too many
// links.
std::filesystem::path final_link_target(const TreeStore& store, const std::filesystem::path& link);

// Throws std::system_error naming `path` where it reaches an existing entry by that entry's short
// 8.3 alias (Windows): a member would replace an entry of another name, a player's folder, say,
// or a file an earlier member wrote.
void refuse_alias(const TreeStore& store, const std::filesystem::path& path);

// Nothing is written outside the root. Member paths cannot climb out (their parts never hold
// "." or ".."), and the extraction creates no symbolic links (a link member becomes a regular
// file), so the only links on the way are ones that stood in the root before. Such a link is
// followed only when it leads inside the root; one that leads outside is refused. A link in the
// place of a file member's target is written through: the file it leads to gets the data. The
// first time the extraction reaches an existing directory (the root included), it deletes the
// pending files that an extraction killed midway left there.
//
// The tree reads and changes the file system through `store` alone: over a PlannedStore it is
// the dry run of the same extraction.
class TargetTree {
 public:
  // `root` must be an existing directory in `store`, which must outlive the tree.
  TargetTree(const std::filesystem::path& root, TreeStore& store);

  const std::filesystem::path& root() const noexcept { return root_; }

  // The directory named by `parts` under the root, created with every missing level. Throws
  // std::system_error naming the path where a level cannot be created, is no directory, or is a
  // symbolic link leading outside the root.
  std::filesystem::path make_directory(std::span<const std::string> parts);

  // The directories this extraction reached, the root first, each once: those it created and
  // those it wrote into.
  std::vector<std::filesystem::path> directories() const;

  // Where a file member's data goes, and the permission bits of the file it replaces (which the
  // new content keeps), if one stands there.
  struct FileTarget {
    std::filesystem::path path;
    // Set exactly where a regular file stood there before this extraction.
    std::optional<std::filesystem::perms> keep;
  };

  // The file that the data for `target` replaces: `target` itself, or, where `target` is a
  // symbolic link, the file the link leads to (created when missing), so the data is written
  // through the link and the link stays. Throws std::system_error naming `target` when it is a
  // directory, leads to one, leads outside the root or cannot be examined.
  FileTarget check_file_target(const std::filesystem::path& target);

 private:
  // Whether `target` lies in a directory that this extraction created, where nothing stood
  // before it.
  bool in_created_directory(const std::filesystem::path& target) const;
  void check_directory(const std::filesystem::path& path);

  TreeStore* store_;
  std::filesystem::path root_;
  std::filesystem::path canonical_root_;
  // Directories already created or checked by this extraction; it creates no links or files
  // where a directory stood, so they stay valid.
  std::unordered_set<std::filesystem::path::string_type> checked_;
  // Those of them that this extraction created, so held nothing before it.
  std::unordered_set<std::filesystem::path::string_type> created_;
  // The directories that make_directory() gave, by their parts, each followed by '/'.
  std::unordered_map<std::string, std::filesystem::path> made_;
};

}  // namespace zip
