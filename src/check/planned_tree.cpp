#include "check/planned_tree.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"
#include "zip/member_path.hpp"
#include "zip/target_tree.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

// The limits of Linux file systems (ext4, XFS, Btrfs, tmpfs alike): a name of at most 255
// bytes, and a path of fewer than 4096 bytes with its terminating NUL.
constexpr std::size_t NAME_MAX_BYTES = 255;
constexpr std::size_t PATH_MAX_BYTES = 4096;
// The name of the extraction's pending files: ".extract-<16 hexadecimal digits>.part".
constexpr std::size_t PENDING_NAME_BYTES = 31;

[[noreturn]] void refuse(std::errc error, const fs::path& path) {
  platform::throw_path_error(std::make_error_code(error), platform::to_utf8(path));
}

bool lies_within(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

[[noreturn]] void refuse_outside(const fs::path& link) {
  throw std::system_error(
      std::make_error_code(std::errc::operation_not_permitted),
      platform::to_utf8(link) + ": symbolic link leads outside the install root");
}

bool too_long(const fs::path& path) {
  return platform::host_os != platform::Os::windows && path.native().size() >= PATH_MAX_BYTES;
}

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

PlannedTree::PlannedTree(fs::path root, bool empty) : root_(std::move(root)), empty_(empty) {
  if (empty_) {
    canonical_root_ = root_;
    return;
  }
  std::error_code error;
  canonical_root_ = fs::canonical(root_, error);
  if (error) platform::throw_path_error(error, platform::to_utf8(root_));
  if (!fs::is_directory(canonical_root_)) refuse(std::errc::not_a_directory, root_);
}

EntryKind PlannedTree::status(const fs::path& resolved, const fs::path& path) const {
  if (const auto added = added_.find(resolved.native()); added != added_.end()) {
    return added->second;
  }
  if (empty_) return resolved == canonical_root_ ? EntryKind::directory : EntryKind::none;
  if (removed(resolved)) return EntryKind::none;
  // In a directory that the extraction creates, only what it adds stands.
  if (const auto parent = added_.find(resolved.parent_path().native()); parent != added_.end()) {
    return EntryKind::none;
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(resolved, error);
  if (error && status.type() != fs::file_type::not_found) {
    platform::throw_path_error(error, platform::to_utf8(path));
  }
  return kind_of(status.type());
}

void PlannedTree::check_name(const fs::path& path, const std::string& part) const {
  if (platform::host_os == platform::Os::windows) {
    if (const auto fault = zip::windows_name_fault(part)) refuse(*fault, path);
    return;
  }
  if (part.size() > NAME_MAX_BYTES || too_long(path)) refuse(std::errc::filename_too_long, path);
}

void PlannedTree::add(const fs::path& resolved, EntryKind kind) {
  added_.emplace(resolved.native(), kind);
  added_names_[resolved.parent_path().native()].push_back(platform::to_utf8(resolved.filename()));
}

void PlannedTree::remove_top_entry(const std::string& name) {
  removed_.push_back(canonical_root_ / platform::to_fs_path(name));
  last_parts_.clear();
}

bool PlannedTree::removed(const fs::path& resolved) const {
  return std::ranges::any_of(removed_, [&](const fs::path& entry) {
    return resolved == entry || lies_within(resolved, entry);
  });
}

PlannedTree::Place PlannedTree::make_directory(std::span<const std::string> parts) {
  if (!last_parts_.empty() && std::ranges::equal(parts, last_parts_)) return last_place_;
  Place place{root_, canonical_root_};
  for (const std::string& part : parts) {
    place.path /= platform::to_fs_path(part);
    place.resolved /= platform::to_fs_path(part);
    check_name(place.path, part);
    switch (status(place.resolved, place.path)) {
      case EntryKind::none:
        add(place.resolved, EntryKind::directory);
        break;
      case EntryKind::directory:
        if (!empty_) zip::refuse_alias(place.path);
        break;
      case EntryKind::link: {
        zip::refuse_alias(place.path);
        std::error_code error;
        fs::path target = fs::canonical(place.path, error);
        if (error) platform::throw_path_error(error, platform::to_utf8(place.path));
        if (!lies_within(target, canonical_root_)) refuse_outside(place.path);
        if (!fs::is_directory(target)) refuse(std::errc::not_a_directory, place.path);
        place.resolved = std::move(target);
        break;
      }
      default:
        refuse(std::errc::not_a_directory, place.path);
    }
  }
  last_parts_.assign(parts.begin(), parts.end());
  last_place_ = place;
  return place;
}

void PlannedTree::write_file(std::span<const std::string> parts) {
  if (parts.empty()) refuse(std::errc::is_a_directory, root_);
  const Place directory = make_directory(parts.first(parts.size() - 1));
  const fs::path path = directory.path / platform::to_fs_path(parts.back());
  fs::path resolved = directory.resolved / platform::to_fs_path(parts.back());
  check_name(path, parts.back());
  EntryKind kind = status(resolved, path);
  if (kind != EntryKind::none && !empty_) zip::refuse_alias(path);
  if (kind == EntryKind::link) {
    resolved = zip::final_link_target(path);
    if (!lies_within(resolved, canonical_root_)) refuse_outside(path);
    kind = status(resolved, path);
  }
  if (kind == EntryKind::directory) refuse(std::errc::is_a_directory, path);
  // Its data first goes to a pending file in the root, from where a rename puts it in place.
  if (too_long(root_ / std::string(PENDING_NAME_BYTES, 'x'))) {
    refuse(std::errc::filename_too_long, path);
  }
  if (kind == EntryKind::none) add(resolved, EntryKind::file);
}

EntryKind PlannedTree::kind(const fs::path& resolved) const {
  try {
    return status(resolved, resolved);
  } catch (const std::system_error&) {
    return EntryKind::none;
  }
}

fs::path PlannedTree::follow(const fs::path& resolved) const {
  if (kind(resolved) != EntryKind::link) return resolved;
  std::error_code error;
  fs::path target = fs::weakly_canonical(resolved, error);
  return error ? resolved : target;
}

bool PlannedTree::is_directory(const fs::path& resolved) const {
  return kind(follow(resolved)) == EntryKind::directory;
}

bool PlannedTree::stood_before(const fs::path& resolved) const {
  std::error_code error;
  return !empty_ && !removed(resolved) && fs::exists(fs::symlink_status(resolved, error));
}

std::vector<std::string> PlannedTree::list(const fs::path& resolved) const {
  std::vector<std::string> names;
  if (!empty_ && !removed(resolved)) {
    std::error_code error;
    for (fs::directory_iterator it(resolved, error), end; !error && it != end;
         it.increment(error)) {
      names.push_back(platform::to_utf8(it->path().filename()));
    }
  }
  if (const auto added = added_names_.find(resolved.native()); added != added_names_.end()) {
    names.insert(names.end(), added->second.begin(), added->second.end());
  }
  return names;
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
  if (empty_ || removed(resolved)) return {};
  std::error_code error;
  const fs::file_status status = fs::symlink_status(resolved, error);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) return {""};
  std::vector<std::string> files;
  for (fs::directory_iterator it(resolved, error), end; !error && it != end; it.increment(error)) {
    const std::string name = platform::to_utf8(it->path().filename());
    for (const std::string& below : existing_files_under(it->path())) {
      files.push_back(joined(name, below));
    }
  }
  return files;
}

}  // namespace check
