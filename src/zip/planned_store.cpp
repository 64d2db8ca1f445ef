/*
 * Answers questions about a directory tree by laying planned changes over what the file system
 * shows. A path first becomes a key, with the links in its directory followed, through
 * resolve_parent(); status_at() then looks the key up in added_, next in removed_, and last in the
 * file system at the place real_path() gives. Creating directories and committing pending data
 * fill added_, while removals and moves fill removed_ and moved_ and must drop the cache of
 * resolved parents. The queries type(), list(), leading_bytes() and their like take such keys, not
 * paths as the caller spelled them.
 */
#include "zip/planned_store.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <span>
#include <utility>

#include "platform/limits.hpp"
#include "platform/platform.hpp"
#include "zip/free_space.hpp"
#include "zip/pending_file.hpp"

namespace zip {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t NAME_MAX_BYTES = platform::LINUX_NAME_MAX_BYTES;
constexpr std::size_t PATH_MAX_BYTES = platform::LINUX_PATH_MAX_BYTES;
using platform::MAX_LINKS;

// The name may reach its limit but the path must stay below its own, since PATH_MAX counts the
// closing null byte and NAME_MAX does not. Just the last name is measured, not the directories
// above it.
bool too_long(const fs::path& path) {
  return platform::host_os != platform::Os::windows &&
         (path.filename().native().size() > NAME_MAX_BYTES ||
          path.native().size() >= PATH_MAX_BYTES);
}

// The parts of `path` after `base`, in reverse order, where `path` lies within `base`.
std::optional<std::vector<fs::path>> parts_below(const fs::path& path, const fs::path& base) {
  // Compares whole parts, not text: "/a/bc" does not lie within "/a/b". For base "/a/b", the path
  // "/a/b/c/d" gives {d, c}, and the base itself gives an empty list, which differs from nullopt.
  const auto [base_end, path_at] =
      std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  if (base_end != base.end()) return std::nullopt;
  std::vector<fs::path> parts(path_at, path.end());
  // resolve() takes its next part from the back, where removal is cheap.
  std::ranges::reverse(parts);
  return parts;
}

bool is_separator(fs::path::value_type c) {
  return c == fs::path::preferred_separator || c == '/';
}

// Where the name begins in `text`, a path of a directory, a separator and a name ("." and ".."
// are none); npos for any other path.
std::size_t name_start(const fs::path::string_type& text) {
  const auto last = std::find_if(text.rbegin(), text.rend(), is_separator);
  // Turned away here: no separator, one as the first character (the directory would be cut to
  // nothing), and one at the end (no name follows).
  if (last == text.rend() || last == std::prev(text.rend()) || last == text.rbegin()) {
    return fs::path::string_type::npos;
  }
  const auto before = *std::next(last);
  // The distance to rend() is the separator's index plus one. In "/a/bc" the last separator has
  // index 2, so start is 3 and the name's length 2.
  const std::size_t start = static_cast<std::size_t>(text.rend() - last);
  const std::size_t length = text.size() - start;
  const bool dots = (length == 1 && text[start] == '.') ||
                    (length == 2 && text[start] == '.' && text[start + 1] == '.');
  // After a doubled separator or a drive's colon, cutting the text before the separator would not
  // give the parent: "C:\b" would yield "C:", which is another directory than "C:\".
  if (dots || is_separator(before) || before == ':') return fs::path::string_type::npos;
  return start;
}

// Puts the parts on top of what is waiting, the first part last, so that they are walked in order
// before the rest.
void push_reversed(std::vector<fs::path>& todo, const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

}  // namespace

PlannedStore::PlannedStore(fs::path root, bool empty)
    : root_(std::move(root)),
      empty_(empty),
      pending_name_too_long_(too_long(root_ / std::string(PENDING_FILE_NAME_LENGTH, 'x'))) {
  if (empty_) {
    resolved_root_ = root_;
    return;
  }
  std::error_code error;
  resolved_root_ = fs::canonical(root_, error);
  if (error) platform::throw_path_error(error, platform::to_utf8(root_));
  // The path is canonical by now, so a root that is a link to a directory passes.
  if (!fs::is_directory(resolved_root_)) {
    platform::throw_path_error(std::make_error_code(std::errc::not_a_directory),
                               platform::to_utf8(root_));
  }
}

bool PlannedStore::removed(const fs::path& key) const {
  if (removed_.empty()) return false;
  // Climbs from the entry to the top, so one record for "/r/a" covers "/r/a/b/c" too. The loop
  // must end at the root path, whose parent is itself.
  for (fs::path entry = key; entry.has_relative_path(); entry = entry.parent_path()) {
    if (removed_.contains(entry.native())) return true;
  }
  return false;
}

fs::path PlannedStore::real_path(const fs::path& key) const {
  if (moved_.empty()) return key;
  // The nearest moved entry decides. With "/r/new" moved from "/r/old", the key "/r/new/x/y" gives
  // "/r/old/x/y".
  for (fs::path entry = key; entry.has_relative_path(); entry = entry.parent_path()) {
    if (const auto moved = moved_.find(entry.native()); moved != moved_.end()) {
      // The moved entry itself is answered apart, since its path relative to itself is "." and
      // would be appended as a part.
      return entry == key ? moved->second : moved->second / key.lexically_relative(entry);
    }
  }
  return key;
}

void PlannedStore::add(const fs::path& key, fs::file_type type) {
  // A second add of the same key changes nothing: the first type stays and the name is listed
  // once.
  if (added_.emplace(key.native(), type).second) {
    const fs::path name = key.filename();
    const fs::path::string_type& text = key.native();
    // Cuts the name and its separator: "/r/a/b" has 6 characters, so 4 remain, "/r/a". The text
    // must equal the directory's own key, by which list() looks the names up.
    fs::path::string_type parent = text.substr(0, text.size() - name.native().size() - 1);
    if (parent.empty() || parent.back() == ':') parent = key.parent_path().native();  // "/", "C:\\"
    added_names_[parent].push_back(platform::to_utf8(name));
  }
}

fs::file_status PlannedStore::status_at(const fs::path& key, std::error_code& error) const {
  error.clear();
  // Asked before removed(), so that an entry added where another was deleted is found.
  if (const auto added = added_.find(key.native()); added != added_.end()) {
    return fs::file_status(added->second);
  }
  if (empty_) {
    return fs::file_status(key == resolved_root_ ? fs::file_type::directory
                                                 : fs::file_type::not_found);
  }
  // Nothing stands in what was deleted, nor in a directory that the extraction created but
  // what it added.
  if (removed(key) || added_.contains(key.parent_path().native())) {
    return fs::file_status(fs::file_type::not_found);
  }
  // Does not follow a link at the key; resolve() relies on seeing the link itself.
  return fs::symlink_status(real_path(key), error);
}

fs::path PlannedStore::resolve(const fs::path& path, bool weak, std::error_code& error) const {
  error.clear();
  if (empty_) return path;  // a stand-in root holds no links
  // Below the root, the walk starts at the root resolved once.
  fs::path result;
  std::vector<fs::path> todo;
  if (auto below = parts_below(path, root_)) {
    result = resolved_root_;
    todo = std::move(*below);
  } else {
    result = path.root_path();
    push_reversed(todo, path.relative_path());
  }
  int links = 0;
  while (!todo.empty()) {
    const fs::path part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Links in `result` are already followed, so this is the true parent of the directory
      // reached, not of the link that led there. At the root it stays at the root.
      result = result.parent_path();
      continue;
    }
    fs::path next = result / part;
    std::error_code status_error;
    const fs::file_status status = status_at(next, status_error);
    if (status.type() == fs::file_type::symlink) {
      // Counted over the whole walk, which ends links that lead to one another in a circle.
      if (++links > MAX_LINKS) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return {};
      }
      const fs::path target = fs::read_symlink(next, error);
      if (error) return {};
      if (target.is_absolute()) result = target.root_path();
      // For a relative target `result` is still the link's directory, from which the target
      // counts. With "/r/link" leading to "../s", the path "/r/link/x" goes from "/r" to "/", then
      // "/s", then "/s/x".
      push_reversed(todo, target.is_absolute() ? target.relative_path() : target);
      continue;
    }
    // Tested before status_error, because symlink_status() may report an error along with
    // not_found for an entry that is merely missing.
    if (status.type() == fs::file_type::not_found) {
      if (!weak) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
      }
      // Nothing below a missing entry can be looked up, so the remaining parts are appended as
      // text and ".." is folded: "/r/none/../x" gives "/r/x".
      while (!todo.empty()) {
        next /= todo.back();
        todo.pop_back();
      }
      return next.lexically_normal();
    }
    if (status_error) {
      error = status_error;
      return {};
    }
    // A weak walk goes on past a file here; create_directory() and write_file() examine the
    // parent's type themselves.
    if (!todo.empty() && status.type() != fs::file_type::directory && !weak) {
      error = std::make_error_code(std::errc::not_a_directory);
      return {};
    }
    result = std::move(next);
  }
  return result;
}

fs::path PlannedStore::resolve_parent(const fs::path& path, std::error_code& error) const {
  error.clear();
  // Many members share each directory, in any order. What the plan adds changes no directory's
  // resolved path; what it removes or moves may, and forgets them. Split as text: an archive of
  // 100,000 members asks this for each.
  const fs::path::string_type& text = path.native();
  const std::size_t start = name_start(text);
  const bool plain = start != fs::path::string_type::npos;
  fs::path::string_type parent = plain ? text.substr(0, start - 1) : path.parent_path().native();
  auto found = resolved_parents_.find(parent);
  if (found == resolved_parents_.end()) {
    // Weak, so a directory that does not exist still yields a key. A failure is not remembered and
    // is worked out again at the next call.
    fs::path resolved = resolve(fs::path(parent), true, error);
    if (error) return {};
    found = resolved_parents_.emplace(std::move(parent), std::move(resolved)).first;
  }
  // Points into the map. Elements of an unordered_map keep their address when it grows, so the
  // pointer holds until forget_resolved_parents() clears the map.
  last_resolved_parent_ = &found->second;
  if (!plain) return found->second / path.filename();
  fs::path::string_type key = found->second.native();
  // A resolved parent such as "/" already ends in a separator; another would make the key's text
  // differ from that of the same entry reached elsewhere.
  if (key.empty() || !is_separator(key.back())) key += fs::path::preferred_separator;
  key.append(text, start);
  return fs::path(std::move(key));
}

fs::file_status PlannedStore::status(const fs::path& path, std::error_code& error) const {
  if (too_long(path)) {
    error = std::make_error_code(std::errc::filename_too_long);
    return fs::file_status(fs::file_type::none);
  }
  const fs::path key = resolve_parent(path, error);
  if (error) return fs::file_status(fs::file_type::none);
  return status_at(key, error);
}

fs::path PlannedStore::read_link(const fs::path& path, std::error_code& error) const {
  // The extraction makes no links: every one stands in the file system.
  const fs::path key = resolve_parent(path, error);
  if (error) return {};
  return fs::read_symlink(real_path(key), error);
}

fs::path PlannedStore::canonical(const fs::path& path, std::error_code& error) const {
  return resolve(path, false, error);
}

fs::path PlannedStore::weakly_canonical(const fs::path& path, std::error_code& error) const {
  return resolve(path, true, error);
}

std::optional<std::string> PlannedStore::aliased_name(const fs::path& path) const {
  if (empty_) return std::nullopt;
  std::error_code error;
  const fs::path key = resolve_parent(path, error);
  // The platform is asked just about entries that stand in the file system under this very key;
  // for one that was added, removed or moved it would answer about something else.
  if (error || added_.contains(key.native()) || removed(key) || real_path(key) != key) {
    return std::nullopt;
  }
  return platform::aliased_name(path);
}

bool PlannedStore::create_directory(const fs::path& path, std::error_code& error) {
  if (too_long(path)) {
    error = std::make_error_code(std::errc::filename_too_long);
    return false;
  }
  const fs::path key = resolve_parent(path, error);
  if (error) return false;
  const fs::file_type parent = status_at(key.parent_path(), error).type();
  if (parent != fs::file_type::directory) {
    // The same two errors that mkdir(2) gives for a missing parent and for one that is no
    // directory.
    error = std::make_error_code(parent == fs::file_type::not_found
                                     ? std::errc::no_such_file_or_directory
                                     : std::errc::not_a_directory);
    return false;
  }
  add(key, fs::file_type::directory);
  return true;
}

std::optional<std::uint64_t> PlannedStore::available_space(const fs::path& path) const {
  if (empty_) return std::nullopt;
  // The namespace is needed: the bare name would find this method and call it without end.
  return zip::available_space(path);
}

void PlannedStore::remove_stale_pending_files(const fs::path& directory) {
  if (empty_) return;
  std::error_code error;
  const fs::path key = resolve(directory, false, error);
  // The insertion doubles as the test for a directory already swept. A directory that the plan
  // added has no entries in the file system to list.
  if (error || !swept_.insert(key.native()).second || added_.contains(key.native())) return;
  for (fs::directory_iterator it(real_path(key), error), end; !error && it != end;
       it.increment(error)) {
    const fs::path name = it->path().filename();
    if (!is_pending_file_name(name.native())) continue;
    // Listed from where the directory really stands, but recorded under its key in the plan, which
    // is what removed() compares.
    removed_.insert((key / name).native());
    removed_pending_.push_back(key / name);
  }
  forget_resolved_parents();
}

namespace {

// The data of a member in a dry run: decoded, checked and discarded.
class PlannedPending final : public PendingData {
 public:
  explicit PlannedPending(PlannedStore& plan) : plan_(plan) {}
  void write(std::span<const unsigned char> bytes) override {
    // Cannot wrap, as no more than `wanted` bytes are appended. With a limit of 4, writes of 3 and
    // 5 bytes keep 3 and then 1.
    const std::size_t wanted = PlannedStore::LEADING_BYTES - leading_.size();
    const std::span<const unsigned char> kept = bytes.first(std::min(wanted, bytes.size()));
    leading_.append(kept.begin(), kept.end());
  }
  void flush() override {}
  void finish_writing(Flush) override {}
  void close() override {}
  void commit(const fs::path& target, std::optional<fs::perms>) override {
    // First, because it throws where the target is refused, and then no bytes are noted.
    plan_.write_file(target);
    plan_.note_leading_bytes(target, std::move(leading_));
  }

 private:
  // Held by reference: the store must outlive the pending data it hands out.
  PlannedStore& plan_;
  std::string leading_;  // the data's first bytes
};

}  // namespace

std::unique_ptr<PendingData> PlannedStore::make_pending(const fs::path&, std::uint64_t,
                                                        std::string subject) {
  if (pending_name_too_long_) {
    platform::throw_path_error(std::make_error_code(std::errc::filename_too_long), subject);
  }
  // The token goes unused: no name is taken, so there is none to collide.
  return std::make_unique<PlannedPending>(*this);
}

std::unique_ptr<PendingData> PlannedStore::make_in_place(const fs::path&, std::string) {
  return std::make_unique<PlannedPending>(*this);
}

std::error_code PlannedStore::flush_file_system(const fs::path&) {
  return {};
}

// Nothing is written, so nothing is opened to be flushed.
std::error_code PlannedStore::open_file_system(const fs::path&, platform::FileHandle&) {
  // Reports success and leaves the handle as it came; the overload that takes a handle does not
  // look at it.
  return {};
}

std::error_code PlannedStore::flush_file_system(const platform::FileHandle&) {
  return {};
}

std::error_code PlannedStore::flush_entry(const fs::path&) {
  return {};
}

void PlannedStore::write_file(const fs::path& target) {
  if (too_long(target)) {
    platform::throw_path_error(std::make_error_code(std::errc::filename_too_long),
                               platform::to_utf8(target));
  }
  std::error_code error;
  const fs::path key = resolve_parent(target, error);
  if (error) platform::throw_path_error(error, platform::to_utf8(target));
  // In a directory that the plan created, nothing else stands: the common case, answered by one
  // lookup.
  if (const auto parent = added_.find(last_resolved_parent_->native());
      parent != added_.end() && parent->second == fs::file_type::directory) {
    // A later member with the same target ends here as well, and add() ignores the repeat.
    add(key, fs::file_type::regular);
    return;
  }
  // The rename needs the target's directory; a link may lead where none is.
  const fs::file_type parent = status_at(*last_resolved_parent_, error).type();
  if (parent != fs::file_type::directory) {
    platform::throw_path_error(std::make_error_code(parent == fs::file_type::not_found
                                                        ? std::errc::no_such_file_or_directory
                                                        : std::errc::not_a_directory),
                               platform::to_utf8(target));
  }
  // An entry that already stands is left out of added_, or list() would name it twice, once from
  // the file system and once from the plan.
  if (status_at(key, error).type() == fs::file_type::not_found) add(key, fs::file_type::regular);
}

void PlannedStore::forget_resolved_parents() {
  resolved_parents_.clear();
  // Cleared together with the map, whose elements it points to.
  last_resolved_parent_ = nullptr;
}

void PlannedStore::remove_tree(const fs::path& path) {
  std::error_code error;
  const fs::path key = resolve_parent(path, error);
  // One record hides the entry and all that the file system holds below it. Additions are looked
  // up first, so what the plan adds there afterwards shows.
  if (!error) removed_.insert(key.native());
  forget_resolved_parents();
}

void PlannedStore::move_entry(const fs::path& from, const fs::path& to) {
  std::error_code error;
  const fs::path source = resolve_parent(from, error);
  if (error) return;
  const fs::path target = resolve_parent(to, error);
  if (error) return;
  // Records the place in the file system, not the key. After "/r/a" is moved to "/r/b", moving
  // "/r/b/x" to "/r/c" records "/r/a/x".
  moved_[target.native()] = real_path(source);
  moved_names_[target.parent_path().native()].push_back(platform::to_utf8(target.filename()));
  removed_.insert(source.native());
  forget_resolved_parents();
}

fs::file_type PlannedStore::type(const fs::path& resolved) const {
  std::error_code error;
  const fs::file_type found = status_at(resolved, error).type();
  return found == fs::file_type::none ? fs::file_type::not_found : found;
}

fs::path PlannedStore::follow(const fs::path& resolved) const {
  if (type(resolved) != fs::file_type::symlink) return resolved;
  std::error_code error;
  // Weak, so a link that leads nowhere gives the path it names; a circle of links fails and gives
  // back the link.
  fs::path target = resolve(resolved, true, error);
  return error ? resolved : target;
}

bool PlannedStore::stood_before(const fs::path& resolved) const {
  std::error_code error;
  // Leaves added_ aside, so a file that the plan overwrites still counts, while one it deleted
  // does not. A link counts even if its target is missing; an entry that cannot be examined does
  // not.
  return !empty_ && !removed(resolved) &&
         fs::exists(fs::symlink_status(real_path(resolved), error));
}

std::vector<std::string> PlannedStore::list_before(const fs::path& resolved) const {
  std::vector<std::string> names;
  if (empty_ || removed(resolved) || added_.contains(resolved.native())) return names;
  std::error_code error;
  for (fs::directory_iterator it(real_path(resolved), error), end; !error && it != end;
       it.increment(error)) {
    const fs::path key = resolved / it->path().filename();
    // An exact lookup is enough, since removed() has already ruled out the directory and those
    // above it.
    if (!removed_.contains(key.native())) names.push_back(platform::to_utf8(key.filename()));
  }
  // Where the file system lists a name that a rename brought is its own affair: last, here.
  if (const auto moved = moved_names_.find(resolved.native()); moved != moved_names_.end()) {
    names.insert(names.end(), moved->second.begin(), moved->second.end());
  }
  return names;
}

void PlannedStore::note_leading_bytes(const fs::path& target, std::string bytes) {
  if (kept_name_.empty() || target.filename().native() != kept_name_) return;
  std::error_code error;
  const fs::path key = resolve_parent(target, error);
  // Assigned, not inserted, so that the last member written to a target decides.
  if (!error) leading_bytes_[key.native()] = std::move(bytes);
}

std::optional<std::string> PlannedStore::leading_bytes(const fs::path& resolved) const {
  if (type(resolved) != fs::file_type::regular) return std::nullopt;
  if (const auto kept = leading_bytes_.find(resolved.native()); kept != leading_bytes_.end()) {
    return kept->second;
  }
  // Reached for a file that the plan added under a name that is not kept: there is nothing on disk
  // to read.
  if (!stood_before(resolved)) return std::nullopt;
  std::ifstream file(real_path(resolved), std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(LEADING_BYTES, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the fail and end bits but not the bad bit, so it passes;
  // gcount() then cuts the result, to 2 bytes for a file of 2.
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

std::vector<std::string> PlannedStore::list(const fs::path& resolved) const {
  std::vector<std::string> names = list_before(resolved);
  if (const auto added = added_names_.find(resolved.native()); added != added_names_.end()) {
    names.insert(names.end(), added->second.begin(), added->second.end());
  }
  return names;
}

}  // namespace zip
