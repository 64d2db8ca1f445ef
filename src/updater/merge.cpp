#include "updater/merge.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/platform.hpp"
#include "updater/entry_copy.hpp"
#include "updater/fs_failure.hpp"
#include "updater/merge_journal.hpp"

namespace fs = std::filesystem;

namespace updater {

namespace {

constexpr std::string_view REPLACED_DIR = MERGE_REPLACED_DIR;
constexpr std::string_view INCOMING_DIR = "incoming";
constexpr std::string_view LEFTOVER_DIR = "leftover";

// The names in `folder`, in listing order, hidden ones included.
std::vector<fs::path> list_names(const fs::path& folder) {
  std::vector<fs::path> names;
  throw_if_failed(platform::list_directory(folder, names), folder);
  return names;
}

// The platform's renames and removals report failures as error codes; the merge's steps throw.
void rename_or_throw(const fs::path& from, const fs::path& to) {
  throw_if_failed(platform::rename_entry(from, to), from);
}

void remove_tree_or_throw(const fs::path& path) {
  throw_if_failed(platform::remove_tree(path), path);
}

void flush_or_throw(const fs::path& path) {
  throw_if_failed(platform::flush_entry(path), path);
}

platform::EntryType entry_type_or_throw(const fs::path& path) {
  std::error_code error;
  const platform::EntryType type = platform::entry_type(path, error);
  throw_if_failed(error, path);
  return type;
}

// Whether the work directory's part `path` is a directory the updater could have made. Anything
// else there (a link above all, which could lead out of the install root) is removed itself,
// never followed, and nothing in it is looked at; gives false then.
bool own_directory(const fs::path& path) {
  const platform::EntryType type = entry_type_or_throw(path);
  if (type == platform::EntryType::directory) return true;
  if (type != platform::EntryType::none) throw_if_failed(platform::remove_entry(path), path);
  return false;
}

// A name in `directory` that nothing has yet: `name` after a number of its own.
fs::path free_name_in(const fs::path& directory, const fs::path& name) {
  constexpr unsigned MAX_NUMBER = 10000;
  for (unsigned number = 1; number <= MAX_NUMBER; ++number) {
    fs::path candidate = std::to_string(number) + "-";
    candidate += name.native();
    if (!entry_present(directory / candidate)) return directory / candidate;
  }
  throw_if_failed(std::make_error_code(std::errc::file_exists), directory / name);
  return {};
}

// Deletes `old`, an entry whose replacement stands in its place already. One that a running
// program or an open file holds, which Windows will not delete (an update that carries the
// updater itself, or a game still running), must not fail the installation: it moves to
// leftover/ under a name of its own, for a later run to delete.
void discard_replaced(const fs::path& old, const fs::path& work_dir) {
  const std::error_code error = platform::remove_tree(old);
  if (!error) return;
  if (!platform::is_in_use(error)) throw_if_failed(error, old);
  const fs::path leftovers = work_dir / LEFTOVER_DIR;
  std::error_code created;
  fs::create_directories(leftovers, created);
  throw_if_failed(created, leftovers);
  throw_if_failed(platform::rename_entry(old, free_name_in(leftovers, old.filename())), old);
}

// Deletes what earlier runs left in leftover/. Those still held stay for a later run, and so
// does the directory holding them. They are never moved back: each has been replaced already.
void delete_leftovers(const fs::path& leftovers) {
  if (!own_directory(leftovers)) return;
  bool kept = false;
  for (const fs::path& name : list_names(leftovers)) {
    const std::error_code error = platform::remove_tree(leftovers / name);
    if (error && !platform::is_in_use(error)) throw_if_failed(error, leftovers / name);
    kept = kept || error;
  }
  if (!kept) remove_tree_or_throw(leftovers);
}

// Removes the work directory once a replacement is done with it; while leftovers wait in it,
// only the parts that the replacement used, the journal last: it must not go before an entry
// that it names.
std::error_code clear_work_dir(const fs::path& work_dir) {
  std::error_code error;
  const bool leftovers_wait =
      platform::entry_type(work_dir / LEFTOVER_DIR, error) != platform::EntryType::none;
  if (error) return error;
  for (const std::string_view part : {REPLACED_DIR, INCOMING_DIR}) {
    if ((error = platform::remove_tree(work_dir / part))) return error;
  }
  if ((error = remove_journal(work_dir))) return error;
  return leftovers_wait ? std::error_code() : platform::remove_tree(work_dir);
}

// Gives the update's programs mode 755, on stable storage, before any old entry is replaced: once
// the archive is deleted nothing else would, and a game or an updater left at 0644 could not
// start again (the launch sets the game's mode too, but only after the archive has gone).
// Windows starts a program by its content. A link is left alone: it may lead out of the folder.
void make_programs_executable(const fs::path& folder) {
  if constexpr (platform::host_os == platform::Os::windows) return;
  for (const std::string_view name : PROGRAM_NAMES) {
    const fs::path program = folder / platform::to_fs_path(name);
    if (entry_type_or_throw(program) != platform::EntryType::file) continue;
    platform::make_executable(program);
    flush_or_throw(program);
  }
}

// Settles the work directory `work_dir` of the install root that holds it, as after a kill
// (recover_interrupted_merge()).
void settle_work_dir(const fs::path& work_dir);

}  // namespace

std::vector<std::string> find_update_folders(const fs::path& root) {
  std::vector<std::string> folders;
  for (const fs::path& name : list_names(root)) {
    std::string text = platform::to_utf8(name);
    std::error_code ignored;
    if (is_update_folder_name(text) && fs::is_directory(root / name, ignored)) {
      folders.push_back(std::move(text));
    }
  }
  return folders;
}

namespace {

// The replacements of one merge. Each old entry is moved aside into replaced/, its name
// recorded in the journal first, and the new one moved into its place; the old entries are
// deleted together at the end, once the directories holding the new names are on stable storage,
// so that a power cut at any moment leaves each name with its old entry or its new one, whole,
// for recover_interrupted_merge() to settle. A failure before then is undone at once: the new
// entries are taken out and the recovery puts the old ones back, so that the old game stands
// whole, not a mix of the two.
class Replacements {
 public:
  // `expected`: the names under which the old entries will wait in replaced/, recorded together
  // before the first moves, so that the journal costs one flush for the whole merge.
  Replacements(fs::path work_dir, std::vector<fs::path> expected)
      : work_dir_(std::move(work_dir)), expected_(std::move(expected)) {}

  // Moves `destination` aside, when present, and `source` into its place. When `source` cannot
  // be moved in, nothing stands at `destination` and the failure is thrown, for undo().
  void replace(const fs::path& source, const fs::path& destination) {
    // A link to a directory may lead out of the install root; it is refused rather than
    // replaced, as removing a directory never follows a link.
    if (FileSystemMergeView().is_link_to_directory(destination)) {
      throw std::runtime_error(directory_link_refusal(platform::to_utf8(destination)));
    }
    const bool has_old = entry_present(destination);
    // The old entry waits under the name it is stored by, which on Windows may differ from the
    // new one's in case: putting it back, here or in a later run's recovery, restores that name
    // exactly. (Renamed after the new one, an update folder stopped matching its prefix, and
    // every later install failed.)
    const fs::path old_name =
        has_old ? platform::stored_name(destination).value_or(destination.filename())
                : destination.filename();
    const fs::path aside = replaced_dir() / old_name;
    if (has_old) {
      record(old_name);
      rename_or_throw(destination, aside);
    }
    note_changed(destination.parent_path());
    note_changed(source.parent_path());
    move_entry(source, destination, work_dir_ / INCOMING_DIR / destination.filename());
    moved_in_.emplace_back(source, destination);
    if (has_old) set_aside_.push_back(aside);
  }

  // Makes every replacement so far durable: from here on the new entries stay.
  void make_durable() {
    for (const fs::path& directory : changed_) flush_directory(directory);
    if (!set_aside_.empty()) flush_directory(replaced_dir());
  }

  // Deletes the old entries and the work directory, once make_durable() has returned.
  void discard_old_entries() {
    for (const fs::path& old : set_aside_) discard_replaced(old, work_dir_);
    set_aside_.clear();
    throw_if_failed(clear_work_dir(work_dir_), work_dir_);
  }

  // Takes the new entries out again, the last first, back to where they came from (or deleted,
  // where they came by copy: the archive still holds them), and puts the old entries back by the
  // recovery that a killed merge gets. Gives false where that fails: what is left waits in the
  // work directory for the next run's recovery. A new entry that cannot be taken out stops it
  // there, since the recovery would take that entry for the installed one.
  bool undo() noexcept {
    try {
      for (auto moved = moved_in_.rbegin(); moved != moved_in_.rend(); ++moved) {
        if (platform::rename_entry(moved->second, moved->first)) {
          remove_tree_or_throw(moved->second);
        }
      }
      // The names taken out are on stable storage before the work directory goes: an entry that
      // the update adds would otherwise come back at a power cut, beside the old game.
      for (const fs::path& directory : changed_) flush_directory(directory);
      moved_in_.clear();
      settle_work_dir(work_dir_);
      return true;
    } catch (...) {
      return false;
    }
  }

 private:
  static void flush_directory(const fs::path& directory) { flush_or_throw(directory); }

  fs::path replaced_dir() const { return work_dir_ / REPLACED_DIR; }

  // Records `name` in the journal, on stable storage, before its old entry moves into replaced/:
  // the recovery puts back nothing that the journal does not name. The first time, replaced/ is
  // made, and made durable with the journal's name before anything is moved into it: an old
  // entry moved into a directory that a power cut then loses would be lost with it.
  void record(const fs::path& name) {
    if (recorded_.contains(name.native())) return;
    std::vector<fs::path> names;
    if (!replaced_made_) {
      std::error_code error;
      fs::create_directories(replaced_dir(), error);
      throw_if_failed(error, replaced_dir());
      names = expected_;
    }
    if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    record_in_journal(work_dir_, names);
    for (const fs::path& recorded : names) recorded_.insert(recorded.native());
    if (!replaced_made_) {
      flush_directory(work_dir_.parent_path());
      flush_directory(work_dir_);
      replaced_made_ = true;
    }
  }

  void note_changed(const fs::path& directory) {
    if (std::find(changed_.begin(), changed_.end(), directory) == changed_.end()) {
      changed_.push_back(directory);
    }
  }

  fs::path work_dir_;
  std::vector<fs::path> expected_;                      // names to record before the first move
  std::unordered_set<fs::path::string_type> recorded_;  // names the journal holds
  std::vector<fs::path> set_aside_;  // old entries in replaced/ whose new ones stand in place
  std::vector<std::pair<fs::path, fs::path>> moved_in_;  // (source, destination) of each move
  std::vector<fs::path> changed_;  // directories whose entries the replacements changed
  bool replaced_made_ = false;
};

// Runs `replace_all` on the replacements of one merge and makes them durable, then deletes the
// old entries. A failure before the replacements are durable is undone and thrown on; where the
// undoing fails too, the failure's text says that the next run completes it.
template <typename ReplaceAll>
void replace_durably(const fs::path& work_dir, std::vector<fs::path> expected,
                     ReplaceAll replace_all) {
  Replacements replacements(work_dir, std::move(expected));
  try {
    replace_all(replacements);
    replacements.make_durable();
  } catch (const std::exception& failure) {
    if (replacements.undo()) throw;
    throw std::runtime_error(std::string(failure.what()) + std::string(MERGE_UNDONE_LATER));
  }
  replacements.discard_old_entries();
}

}  // namespace

void merge_update_folder(const fs::path& folder, const fs::path& root) {
  const fs::path work_dir = root / MERGE_WORK_DIR;
  const std::vector<fs::path> names = list_names(folder);
  if (auto refusal = merge_refusal(folder, root, names, FileSystemMergeView())) {
    throw std::runtime_error(std::move(*refusal));
  }
  make_programs_executable(folder);
  std::vector<fs::path> expected;
  for (const fs::path& name : names) {
    if (std::optional<fs::path> old = platform::stored_name(root / name)) {
      expected.push_back(std::move(*old));
    }
  }
  replace_durably(work_dir, std::move(expected), [&](Replacements& replacements) {
    for (const fs::path& name : names) replacements.replace(folder / name, root / name);
  });
}

void replace_entry(const fs::path& source, const fs::path& destination, const fs::path& work_dir) {
  replace_durably(work_dir, {},
                  [&](Replacements& replacements) { replacements.replace(source, destination); });
}

void move_entry(const fs::path& source, const fs::path& destination, const fs::path& staging) {
  // One rename moves the whole entry; only where it fails (across file systems) is it copied.
  const std::error_code rename_failure = platform::rename_entry(source, destination);
  if (!rename_failure) return;
  move_by_copy(source, destination, staging);
}

void move_by_copy(const fs::path& source, const fs::path& destination, const fs::path& staging) {
  std::error_code error;
  fs::create_directories(staging.parent_path(), error);
  throw_if_failed(error, staging.parent_path());
  remove_tree_or_throw(staging);
  try {
    copy_entry(source, staging);
    // The copy is on stable storage before the source goes: the recovery after a power cut
    // takes whatever stands at the destination for the new entry.
    throw_if_failed(platform::flush_tree(staging), staging);
    // The source goes before the copy is moved in, so that a failure here leaves the
    // destination empty for the old entry to return to.
    remove_tree_or_throw(source);
  } catch (...) {
    (void)platform::remove_tree(staging);
    throw;
  }
  rename_or_throw(staging, destination);
}

namespace {

// Settles replaced/ of an interrupted merge: each old entry that the journal names goes back
// where no entry of its name stands; every other entry is deleted. The entries put back are on
// stable storage before the journal that named them goes.
void settle_replaced(const fs::path& root, const fs::path& work_dir) {
  const fs::path replaced = work_dir / REPLACED_DIR;
  if (!own_directory(replaced)) return;
  std::unordered_set<fs::path::string_type> recorded;
  for (const fs::path& name : read_journal(work_dir)) recorded.insert(name.native());
  bool put_back = false;
  for (const fs::path& name : list_names(replaced)) {
    if (recorded.contains(name.native()) && !entry_present(root / name)) {
      rename_or_throw(replaced / name, root / name);
      put_back = true;
    } else {
      // Replaced already, or never set aside by a merge (put there by someone else): it is not
      // installed.
      discard_replaced(replaced / name, work_dir);
    }
  }
  if (put_back) {
    flush_or_throw(root);
    flush_or_throw(replaced);
  }
}

void settle_work_dir(const fs::path& work_dir) {
  // Anything but a directory is not the updater's: nothing inside it is looked at, and it is
  // cleared out of the way; a link is removed itself.
  if (!own_directory(work_dir)) return;
  remove_tree_or_throw(work_dir / INCOMING_DIR);
  // Earlier runs' leftovers first: an entry of replaced/ still in use joins them, and trying it
  // again straight away would only wait in vain.
  delete_leftovers(work_dir / LEFTOVER_DIR);
  settle_replaced(work_dir.parent_path(), work_dir);
  throw_if_failed(clear_work_dir(work_dir), work_dir);
}

}  // namespace

void recover_interrupted_merge(const fs::path& root) {
  settle_work_dir(root / MERGE_WORK_DIR);
}

}  // namespace updater
