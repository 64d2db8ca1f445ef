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

std::string joined(const std::string& name, const std::string& below) {
  return below.empty() ? name : name + "/" + below;
}

}  // namespace

EntryKind PlannedTree::kind(const fs::path& resolved) const {
  return kind_of(store_.type(resolved));
}

bool PlannedTree::is_directory(const fs::path& resolved) const {
  return kind(follow(resolved)) == EntryKind::directory;
}

std::vector<std::string> PlannedTree::files_under(const fs::path& resolved) const {
  const EntryKind entry = kind(resolved);
  if (entry == EntryKind::none) return {};
  if (entry != EntryKind::directory) return {""};
  std::vector<std::string> files;
  for (const std::string& name : list(resolved)) {
    for (const std::string& below : files_under(resolved / platform::to_fs_path(name))) {
      files.push_back(joined(name, below));
    }
  }
  return files;
}

std::vector<std::string> PlannedTree::existing_files_under(const fs::path& resolved) const {
  if (!store_.stood_before(resolved)) return {};
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(resolved, error))) return {""};
  std::vector<std::string> files;
  for (const std::string& name : store_.list_before(resolved)) {
    for (const std::string& below : existing_files_under(resolved / platform::to_fs_path(name))) {
      files.push_back(joined(name, below));
    }
  }
  return files;
}

}  // namespace check
