/*
 * Turns a member's path parts into a place its data may go. make_directory() walks down from the
 * root through check_directory(), which creates, accepts or refuses each level;
 * check_file_target() then settles the file, so its directory has to be made first. What is learnt
 * is kept between members: checked_ and created_ by path text, made_ by parts. Link ends are
 * compared with the canonical root, while directory paths are built on the root as given.
 */
#include "zip/target_tree.hpp"

#include <algorithm>
#include <system_error>

#include "platform/limits.hpp"
#include "platform/platform.hpp"
#include "zip/free_space.hpp"
#include "zip/member_path.hpp"
#include "zip/pending_file.hpp"

namespace zip {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::errc error, const fs::path& path) {
  platform::throw_path_error(std::make_error_code(error), platform::to_utf8(path));
}

// Compares whole components, not text: within /srv/game lie /srv/game/a and the root itself, but
// not /srv/game2. Both paths must be canonical already, as no link or ".." is resolved here.
bool lies_within(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// A name Windows cannot hold is refused as it would refuse it, before the system is asked: the
// same on every Windows version, and before the member's data is decoded.
void check_name(const fs::path& path) {
  if (platform::host_os != platform::Os::windows) return;
  if (const auto fault = windows_name_fault(platform::to_utf8(path.filename()))) {
    refuse(*fault, path);
  }
}

[[noreturn]] void refuse_outside(const fs::path& link) {
  throw std::system_error(
      std::make_error_code(std::errc::operation_not_permitted),
      platform::to_utf8(link) + ": symbolic link leads outside the install root");
}

}  // namespace

void refuse_alias(const TreeStore& store, const fs::path& path) {
  if (const auto stored = store.aliased_name(path)) {
    throw std::system_error(
        std::make_error_code(std::errc::operation_not_permitted),
        platform::to_utf8(path) + ": is the short name of \"" + *stored + "\", which stands there");
  }
}

// Each round looks at one entry and stops at the first that is no link; a missing entry counts as
// such an end, so a dangling link still yields a path. A chain of MAX_LINKS links is refused even
// where the last leads to a file, since no round is left to look at it.
fs::path final_link_target(const TreeStore& store, const fs::path& link) {
  using platform::MAX_LINKS;
  fs::path path = link;
  std::error_code error;
  for (int followed = 0; followed < MAX_LINKS; ++followed) {
    const fs::file_status status = store.status(path, error);
    if (error && status.type() != fs::file_type::not_found) {
      platform::throw_path_error(error, platform::to_utf8(link));
    }
    if (status.type() != fs::file_type::symlink) {
      // The directories on the way may be links too.
      const fs::path resolved = store.weakly_canonical(path, error);
      if (error) platform::throw_path_error(error, platform::to_utf8(link));
      return resolved;
    }
    const fs::path next = store.read_link(path, error);
    if (error) platform::throw_path_error(error, platform::to_utf8(link));
    // A relative link text counts from the link's own directory: root/notes.txt holding
    // "missing/notes.txt" gives root/missing/notes.txt.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  refuse(std::errc::too_many_symbolic_link_levels, link);
}

TargetTree::TargetTree(const fs::path& root, TreeStore& store) : store_(&store), root_(root) {
  std::error_code error;
  canonical_root_ = store.canonical(root, error);
  if (error) platform::throw_path_error(error, platform::to_utf8(root));
  if (!fs::is_directory(store.status(canonical_root_, error))) {
    refuse(std::errc::not_a_directory, root);
  }
  store.remove_stale_pending_files(root_);
}

void TargetTree::check_directory(const fs::path& path) {
  const fs::path::string_type& key = path.native();
  if (checked_.contains(key)) return;
  check_name(path);
  std::error_code error;
  const fs::file_status status = store_->status(path, error);
  if (error && status.type() != fs::file_type::not_found) {
    platform::throw_path_error(error, platform::to_utf8(path));
  }
  switch (status.type()) {
    case fs::file_type::not_found:
      // False without an error means that this call created nothing: the path stays out of
      // created_, so check_file_target() still examines what stands in it.
      if (store_->create_directory(path, error)) {
        created_.insert(key);
      } else if (error) {
        platform::throw_path_error(error, platform::to_utf8(path));
      }
      break;
    case fs::file_type::directory:
      refuse_alias(*store_, path);
      store_->remove_stale_pending_files(path);
      break;
    // canonical() fails on a dangling link, so no directory is created through one. The boundary
    // check must precede the removal of pending files, which could otherwise delete outside the
    // root. The link's path stays out of created_, even where this extraction made the directory
    // behind it.
    case fs::file_type::symlink: {
      refuse_alias(*store_, path);
      const fs::path resolved = store_->canonical(path, error);
      if (error) platform::throw_path_error(error, platform::to_utf8(path));
      if (!lies_within(resolved, canonical_root_)) refuse_outside(path);
      if (!fs::is_directory(store_->status(resolved, error))) {
        refuse(std::errc::not_a_directory, path);
      }
      store_->remove_stale_pending_files(resolved);
      break;
    }
    default:
      refuse(std::errc::not_a_directory, path);
  }
  checked_.insert(key);
}

fs::path TargetTree::make_directory(std::span<const std::string> parts) {
  // Many members share each directory, in any order: it is walked once.
  std::string key;
  // The '/' after each part keeps lists apart: "a", "bc" gives "a/bc/", but "ab", "c" gives
  // "ab/c/". No parts give the root.
  for (const std::string& part : parts) key.append(part).push_back('/');
  if (const auto made = made_.find(key); made != made_.end()) return made->second;
  fs::path path = root_;
  for (const std::string& part : parts) {
    path /= platform::to_fs_path(part);
    // Each level must exist and be accepted before the next is reached through it, or a link could
    // lead the walk outside the root.
    check_directory(path);
  }
  made_.emplace(std::move(key), path);
  return path;
}

TargetTree::FileTarget TargetTree::check_file_target(const fs::path& target) {
  check_name(target);
  // In a directory that this extraction created, only what it put there can stand: no file to
  // keep the permission bits of, and no directory but those it knows.
  if (in_created_directory(target)) {
    if (checked_.contains(target.native())) refuse(std::errc::is_a_directory, target);
    return {target, std::nullopt};
  }
  std::error_code error;
  fs::file_status status = store_->status(target, error);
  if (error && status.type() != fs::file_type::not_found) {
    platform::throw_path_error(error, platform::to_utf8(target));
  }
  if (status.type() != fs::file_type::not_found) refuse_alias(*store_, target);
  fs::path path = target;
  if (status.type() == fs::file_type::symlink) {
    path = final_link_target(*store_, target);
    if (!lies_within(path, canonical_root_)) refuse_outside(target);
    // The first status described the link itself; the type and permission bits needed are those of
    // the file it leads to.
    status = store_->status(path, error);
    if (error && status.type() != fs::file_type::not_found) {
      platform::throw_path_error(error, platform::to_utf8(target));
    }
  }
  switch (status.type()) {
    case fs::file_type::directory:
      refuse(std::errc::is_a_directory, target);
    case fs::file_type::regular:
      return {path, status.permissions()};
    default:
      return {path, std::nullopt};
  }
}

// Beyond the root the order is the hash set's, so callers cannot rely on it.
std::vector<fs::path> TargetTree::directories() const {
  std::vector<fs::path> paths{root_};
  paths.reserve(checked_.size() + 1);
  for (const fs::path::string_type& path : checked_) paths.emplace_back(path);
  return paths;
}

bool TargetTree::in_created_directory(const fs::path& target) const {
  // The text before the last separator: a target is a directory's path and a name, and parsing
  // the path for its parent cost more than the rest of the check.
  const fs::path::string_type& text = target.native();
  const auto last = std::find_if(text.rbegin(), text.rend(), [](fs::path::value_type c) {
    return c == '/' || c == fs::path::preferred_separator;
  });
  if (last == text.rend()) return false;
  // For /r/a/b.txt the distance to `last` is 5, separator included, so the first 4 characters,
  // /r/a, are looked up. The root is never in created_, so files directly in it are examined.
  return created_.contains(text.substr(0, static_cast<std::size_t>(text.rend() - last) - 1));
}

}  // namespace zip
