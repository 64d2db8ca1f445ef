// The install root as the extraction would leave it, for the verdict and the merge plan: the
// dry run's plan (zip::PlannedStore), which the ZIP library's own extraction fills, read back
// by kind of entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "zip/planned_store.hpp"

namespace check {

enum class EntryKind { none, directory, file, link, other };

class PlannedTree {
 public:
  // `root`: the install root as it stands (an existing directory), or, with `empty`, a root
  // that holds nothing, whose path only names it in texts.
  PlannedTree(std::filesystem::path root, bool empty) : store_(std::move(root), empty) {}

  // What the dry run of the extraction takes.
  zip::PlannedStore& store() noexcept { return store_; }
  const zip::PlannedStore& store() const noexcept { return store_; }

  // The root as the texts name it.
  const std::filesystem::path& root() const noexcept { return store_.root(); }
  // The root with links resolved: the paths the queries below take.
  const std::filesystem::path& resolved_root() const noexcept { return store_.resolved_root(); }

  // The kind of the entry at `resolved`, not following a link there.
  EntryKind kind(const std::filesystem::path& resolved) const;
  // Whether `resolved` is a directory, following a link there.
  bool is_directory(const std::filesystem::path& resolved) const;
  // `resolved` with a link there resolved.
  std::filesystem::path follow(const std::filesystem::path& resolved) const {
    return store_.follow(resolved);
  }
  // Whether an entry stood at `resolved` before the extraction.
  bool stood_before(const std::filesystem::path& resolved) const {
    return store_.stood_before(resolved);
  }
  // The names in the directory `resolved`: those that stand there now in the file system's
  // listing order, then those the extraction adds, in the order it adds them.
  std::vector<std::string> list(const std::filesystem::path& resolved) const {
    return store_.list(resolved);
  }
  // The paths, relative to `resolved` and with forward slashes, of every entry that is no
  // directory at or under it; links are not followed. "" for `resolved` itself.
  std::vector<std::string> files_under(const std::filesystem::path& resolved) const;
  // The same for what stands there before the extraction.
  std::vector<std::string> existing_files_under(const std::filesystem::path& resolved) const;

 private:
  // Adds to `files` those of files_under() and existing_files_under() for `resolved`, reached
  // as `path` from where the walk began ("" there).
  void add_files_under(const std::filesystem::path& resolved, const std::string& path,
                       std::vector<std::string>& files) const;
  void add_existing_files_under(const std::filesystem::path& resolved, const std::string& path,
                                std::vector<std::string>& files) const;

  zip::PlannedStore store_;
};

}  // namespace check
