// The install root as the extraction would leave it, worked out without writing anything: the
// entries that stand there now with the archive's targets laid over them. It makes the same
// checks as the extraction's zip::TargetTree, in the same order, and refuses with the same
// std::system_error texts, so that a member the extraction would fail on fails here alike.
//
// What it cannot see in advance: permissions, free space and other failures of the file system
// itself.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace check {

enum class EntryKind { none, directory, file, link, other };

class PlannedTree {
 public:
  // `root`: the install root as it stands (an existing directory), or, with `empty`, a root
  // that holds nothing, whose path only names it in texts.
  PlannedTree(std::filesystem::path root, bool empty);

  // The root as the texts name it.
  const std::filesystem::path& root() const noexcept { return root_; }

  // Where `parts` lead: the path as the extraction names it, and the same path with symbolic
  // links resolved, which the tree keys its entries by.
  struct Place {
    std::filesystem::path path;
    std::filesystem::path resolved;
  };

  // The directory a directory member creates, with every missing level (zip::TargetTree::
  // make_directory).
  Place make_directory(std::span<const std::string> parts);

  // The file a file member writes at `parts` (zip::TargetTree::check_file_target and the
  // creation of the member's file).
  void write_file(std::span<const std::string> parts);

  // The entry `name` directly in the root deleted, with everything in it, before the extraction
  // (an update folder that an earlier run left where the archive's goes); a link is deleted,
  // not followed.
  void remove_top_entry(const std::string& name);

  // ---- the tree after the extraction ----

  // The root with links resolved.
  const std::filesystem::path& resolved_root() const noexcept { return canonical_root_; }
  // The kind of the entry at `resolved`, not following a link there.
  EntryKind kind(const std::filesystem::path& resolved) const;
  // Whether `resolved` is a directory, following a link there.
  bool is_directory(const std::filesystem::path& resolved) const;
  // `resolved` with a link there resolved.
  std::filesystem::path follow(const std::filesystem::path& resolved) const;
  // Whether an entry stood at `resolved` before the extraction.
  bool stood_before(const std::filesystem::path& resolved) const;
  // The names in the directory `resolved`: those that stand there now in the file system's
  // listing order, then those the extraction adds, in the order it adds them.
  std::vector<std::string> list(const std::filesystem::path& resolved) const;
  // The paths, relative to `resolved` and with forward slashes, of every entry that is no
  // directory at or under it; links are not followed. "" for `resolved` itself.
  std::vector<std::string> files_under(const std::filesystem::path& resolved) const;
  // The same for what stands there before the extraction.
  std::vector<std::string> existing_files_under(const std::filesystem::path& resolved) const;

 private:
  EntryKind status(const std::filesystem::path& resolved, const std::filesystem::path& path) const;
  void check_name(const std::filesystem::path& path, const std::string& part) const;
  void add(const std::filesystem::path& resolved, EntryKind kind);
  // Whether `resolved` is, or lies below, an entry removed by remove_top_entry().
  bool removed(const std::filesystem::path& resolved) const;

  std::filesystem::path root_;
  std::filesystem::path canonical_root_;
  bool empty_;
  // What the extraction adds, by resolved path; it never turns one kind into another. Hashed
  // by the path's text: an archive of 100,000 members looks up each several times.
  std::unordered_map<std::filesystem::path::string_type, EntryKind> added_;
  // The names it adds to each directory, in order.
  std::unordered_map<std::filesystem::path::string_type, std::vector<std::string>> added_names_;
  // The directory of the last make_directory() call, by its parts and as a place: the members of
  // one directory mostly follow each other. The kinds it passed cannot change, as what the
  // extraction adds never turns one kind into another.
  std::vector<std::string> last_parts_;
  Place last_place_;
  std::vector<std::filesystem::path> removed_;  // by resolved path
};

}  // namespace check
