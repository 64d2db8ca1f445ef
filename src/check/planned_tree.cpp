/*
 * Answers queries about the planned store by kind of entry and gathers files by walking
 * directories depth first. One walk reads the tree as planned, the other only what stood there
 * before, so that a caller can compare the two lists. Both build relative paths as they descend.
 */
#include "check/planned_tree.hpp"

#include <system_error>

#include "platform/platform.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

EntryKind kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::not_found:
    case fs::file_type::none:
      return EntryKind::none;
    case fs::file_type::directory:
      return EntryKind::directory;
    case fs::file_type::regular:
      return EntryKind::file;
    case fs::file_type::symlink:
      return EntryKind::link;
    default:
      return EntryKind::other;
  }
}

// `name` below `path`, the path of a directory below the walk's start ("" for the start).
std::string joined(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "/" + name;
}

}  // namespace

EntryKind PlannedTree::kind(const fs::path& resolved) const {
  return kind_of(store_.type(resolved));
}

bool PlannedTree::is_directory(const fs::path& resolved) const {
  // Follows the link first, since kind() alone would report a link to a directory as a link.
  return kind(follow(resolved)) == EntryKind::directory;
}

std::vector<std::string> PlannedTree::files_under(const fs::path& resolved) const {
  std::vector<std::string> files;
  add_files_under(resolved, "", files);
  return files;
}

std::vector<std::string> PlannedTree::existing_files_under(const fs::path& resolved) const {
  std::vector<std::string> files;
  add_existing_files_under(resolved, "", files);
  return files;
}

void PlannedTree::add_files_under(const fs::path& resolved, const std::string& path,
                                  std::vector<std::string>& files) const {
  const EntryKind entry = kind(resolved);
  if (entry == EntryKind::none) return;
  // Links end here too and are never descended into, so a link back to a parent cannot make the
  // walk endless. An empty directory adds nothing.
  if (entry != EntryKind::directory) {
    files.push_back(path);
    return;
  }
  for (const std::string& name : list(resolved)) {
    add_files_under(resolved / platform::to_fs_path(name), joined(path, name), files);
  }
}

void PlannedTree::add_existing_files_under(const fs::path& resolved, const std::string& path,
                                           std::vector<std::string>& files) const {
  // Leaves out entries that only the extraction adds.
  if (!store_.stood_before(resolved)) return;
  std::error_code error;
  // Asks the file system itself, because the plan may already hold another kind of entry at this
  // path. The status is that of a link, not of its target, so a link to a directory counts as one
  // file.
  if (!fs::is_directory(fs::symlink_status(resolved, error))) {
    files.push_back(path);
    return;
  }
  for (const std::string& name : store_.list_before(resolved)) {
    add_existing_files_under(resolved / platform::to_fs_path(name), joined(path, name), files);
  }
}

}  // namespace check
