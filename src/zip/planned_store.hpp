// The dry run's store: the install root as an extraction would leave it, worked out without
// writing anything. The entries that stand in the file system now, with what the extraction
// adds and removes laid over them. A TargetTree over it applies the extraction's own rules, so
// that a member the extraction would fail on fails here alike, with the same text.
//
// What it cannot see in advance: permissions, the free space that each file takes as the
// extraction goes (it knows only the room the root's file system has before it starts) and
// other failures of the file system itself. It models the limits of Linux file systems on names and
// paths, which the file system reports only when asked to create the entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zip/tree_store.hpp"

namespace zip {

class PlannedStore final : public TreeStore {
 public:
  // `root`: an existing directory, or, with `empty`, a root that holds nothing, whose path only
  // names it in texts and is never looked at.
  PlannedStore(std::filesystem::path root, bool empty);

  // The root as given.
  const std::filesystem::path& root() const noexcept { return root_; }
  // The root with links resolved: the paths that the queries below take.
  const std::filesystem::path& resolved_root() const noexcept { return resolved_root_; }

  // ---- TreeStore ----
  std::filesystem::file_status status(const std::filesystem::path& path,
                                      std::error_code& error) const override;
  std::filesystem::path read_link(const std::filesystem::path& path,
                                  std::error_code& error) const override;
  std::filesystem::path canonical(const std::filesystem::path& path,
                                  std::error_code& error) const override;
  std::filesystem::path weakly_canonical(const std::filesystem::path& path,
                                         std::error_code& error) const override;
  std::optional<std::string> aliased_name(const std::filesystem::path& path) const override;
  bool create_directory(const std::filesystem::path& path, std::error_code& error) override;
  void remove_stale_pending_files(const std::filesystem::path& directory) override;
  // The file system's own figure for a root that exists; nothing for an empty one.
  std::optional<std::uint64_t> available_space(const std::filesystem::path& path) const override;

  // A pending file that keeps nothing: it fails where the file system would refuse its name in
  // the root, and its commit adds the target to the plan.
  std::unique_ptr<PendingData> make_pending(const std::filesystem::path& directory,
                                            std::uint64_t token, std::string subject) override;
  // The same, with no name in the root to refuse: its commit adds the target to the plan.
  std::unique_ptr<PendingData> make_in_place(const std::filesystem::path& target,
                                             std::string subject) override;
  // Nothing is written, so nothing is flushed.
  std::error_code flush_file_system(const std::filesystem::path& path) override;
  std::error_code open_file_system(const std::filesystem::path& path,
                                   platform::FileHandle& file_system) override;
  std::error_code flush_file_system(const platform::FileHandle& file_system) override;
  std::error_code flush_entry(const std::filesystem::path& path) override;

  // ---- what the extraction does beyond its tree ----

  // A file at `target`, a path that TargetTree::check_file_target() gave. Throws
  // std::system_error naming `target` where the file system would refuse the name.
  void write_file(const std::filesystem::path& target);
  // `path` deleted, with everything in it; a link is deleted, not followed.
  void remove_tree(const std::filesystem::path& path);
  // The entry `from`, which stands in the file system, renamed to `to`, where nothing stands.
  void move_entry(const std::filesystem::path& from, const std::filesystem::path& to);

  // Keeps the first LEADING_BYTES bytes of each file named `file_name` that the extraction
  // writes, for leading_bytes(): what a program starts with tells whether it can start.
  void keep_leading_bytes(std::filesystem::path::string_type file_name) {
    kept_name_ = std::move(file_name);
  }
  static constexpr std::size_t LEADING_BYTES = 4;

  // ---- the tree after the extraction, by resolved path ----

  // The type of the entry at `resolved`, not following a link there; not_found for none, and
  // for one that cannot be examined.
  std::filesystem::file_type type(const std::filesystem::path& resolved) const;
  // `resolved` with a link there resolved, as far as it leads.
  std::filesystem::path follow(const std::filesystem::path& resolved) const;
  // Whether an entry stood at `resolved` before the extraction.
  bool stood_before(const std::filesystem::path& resolved) const;
  // The names in the directory `resolved`: those that stood there before, in the file system's
  // listing order, then those the extraction adds, in the order it adds them.
  std::vector<std::string> list(const std::filesystem::path& resolved) const;
  // The same for what stood there before the extraction.
  std::vector<std::string> list_before(const std::filesystem::path& resolved) const;
  // The first bytes (up to LEADING_BYTES) of the regular file at `resolved`: those of the
  // member that the extraction wrote there last, where its name is kept, else those of the file
  // that stands there; nothing where neither is known.
  std::optional<std::string> leading_bytes(const std::filesystem::path& resolved) const;
  // The stale pending files deleted so far (remove_stale_pending_files()), by resolved path, in
  // the order deleted.
  const std::vector<std::filesystem::path>& removed_pending_files() const noexcept {
    return removed_pending_;
  }
  // Notes the first bytes of the member's data written to `target` (see write_file()).
  void note_leading_bytes(const std::filesystem::path& target, std::string bytes);

 private:
  // `path` with links followed: every part (`whole`), or all but the last.
  std::filesystem::path resolve(const std::filesystem::path& path, bool weak,
                                std::error_code& error) const;
  std::filesystem::path resolve_parent(const std::filesystem::path& path,
                                       std::error_code& error) const;
  // The entry at the resolved path `key`, in the plan or else in the file system.
  std::filesystem::file_status status_at(const std::filesystem::path& key,
                                         std::error_code& error) const;
  bool removed(const std::filesystem::path& key) const;
  // Where the entry at `key` stands in the file system: elsewhere where it, or a directory above
  // it, was moved.
  std::filesystem::path real_path(const std::filesystem::path& key) const;
  void add(const std::filesystem::path& key, std::filesystem::file_type type);
  // Drops what resolve_parent() remembers, once a removal or a move may change it.
  void forget_resolved_parents();

  std::filesystem::path root_;
  std::filesystem::path resolved_root_;
  bool empty_;
  // Whether the file system would refuse the name of a pending file in the root.
  bool pending_name_too_long_;
  // What the extraction adds, by resolved path; it never turns one kind into another. Hashed by
  // the path's text: an archive of 100,000 members looks each up several times.
  std::unordered_map<std::filesystem::path::string_type, std::filesystem::file_type> added_;
  // The names it adds to each directory, in order.
  std::unordered_map<std::filesystem::path::string_type, std::vector<std::string>> added_names_;
  // Entries of the file system deleted, by resolved path, with all below them.
  std::unordered_set<std::filesystem::path::string_type> removed_;
  // Entries of the file system moved, by resolved path: where each stands in the file system.
  std::unordered_map<std::filesystem::path::string_type, std::filesystem::path> moved_;
  // The names moved into each directory, in order.
  std::unordered_map<std::filesystem::path::string_type, std::vector<std::string>> moved_names_;
  // Directories' resolved paths by their paths as resolve_parent() was asked, and the last one
  // it gave.
  mutable std::unordered_map<std::filesystem::path::string_type, std::filesystem::path>
      resolved_parents_;
  mutable const std::filesystem::path* last_resolved_parent_ = nullptr;
  // Directories whose stale pending files were deleted already.
  std::unordered_set<std::filesystem::path::string_type> swept_;
  std::vector<std::filesystem::path> removed_pending_;
  // The file name whose first bytes are kept, and those bytes, by resolved path.
  std::filesystem::path::string_type kept_name_;
  std::unordered_map<std::filesystem::path::string_type, std::string> leading_bytes_;
};

}  // namespace zip
