#include "check/planned_world.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "updater/file_system_world.hpp"
#include "updater/installed_update.hpp"
#include "updater/merge_journal.hpp"
#include "updater/refusals.hpp"
#include "updater/run_log.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

// The merge's view of the planned tree: the install root and the update folder as the
// extraction leaves them.
class PlannedMergeView final : public updater::MergeView {
 public:
  explicit PlannedMergeView(const PlannedTree& tree) : tree_(tree) {}

  std::optional<std::string> aliased_name(const fs::path& path) const override {
    return tree_.store().aliased_name(path);
  }
  bool same_entry(const fs::path& a, const fs::path& b) const override {
    const fs::path first = resolved(a);
    return tree_.kind(first) != EntryKind::none && first == resolved(b);
  }
  bool is_link_to_directory(const fs::path& path) const override {
    const fs::path entry = resolved_parent(path);
    return tree_.kind(entry) == EntryKind::link && tree_.is_directory(entry);
  }

 private:
  fs::path resolved(const fs::path& path) const { return tree_.follow(resolved_parent(path)); }
  fs::path resolved_parent(const fs::path& path) const {
    std::error_code ignored;
    return tree_.store().weakly_canonical(path.parent_path(), ignored) / path.filename();
  }

  const PlannedTree& tree_;
};

// The names that the interrupted merge's journal records; none where it cannot be read (a
// failure of the file system, out of sight here).
std::unordered_set<fs::path::string_type> journaled_names(const fs::path& work_dir) {
  std::unordered_set<fs::path::string_type> names;
  try {
    for (const fs::path& name : updater::read_journal(work_dir)) names.insert(name.native());
  } catch (const std::system_error&) {
  }
  return names;
}

[[noreturn]] void fail_with(std::errc error, std::string_view path) {
  platform::throw_path_error(std::make_error_code(error), path);
}

// Whether a file that begins with `leading` is a program that `os` starts: an ELF image or a
// script naming its interpreter on Linux (the kernel refuses anything else, a text without "#!"
// too: the start does not fall back to a shell), a PE image ("MZ") on Windows. Wine also starts
// Linux programs, so those are not refused there either.
bool starts_as_program(std::string_view leading, platform::Os os) {
  const bool elf = leading.starts_with(
      "\x7f"
      "ELF");
  const bool script = leading.starts_with("#!");
  if (os == platform::Os::windows) return leading.starts_with("MZ") || elf || script;
  return elf || script;
}

}  // namespace

PlannedWorld::PlannedWorld(PlannedTree& tree, UpdaterPaths paths, fs::path archive, Options options)
    : tree_(tree),
      paths_(std::move(paths)),
      archive_(std::move(archive)),
      options_(std::move(options)),
      pending_removed_before_(tree_.store().removed_pending_files().size()) {
  // What the game executable starts with tells whether the system can start it.
  tree_.store().keep_leading_bytes(platform::to_fs_path(updater::GAME_EXECUTABLE).native());
}

void PlannedWorld::plan_log_file(std::string_view name, bool& made) {
  if (made || !paths_.real_root) return;
  made = true;
  const fs::path logs = platform::to_fs_path(updater::LOG_DIRECTORY);
  if (!tree_.is_directory(tree_.resolved_root() / logs)) return;
  try {
    tree_.store().write_file(tree_.root() / logs / platform::to_fs_path(name));
  } catch (const std::system_error&) {
    // A log that cannot be written changes nothing of the run.
  }
}

std::optional<std::errc> PlannedWorld::write_failure(std::string_view directory,
                                                     std::string_view name) const {
  const std::optional<fs::path> entry = entry_after_merge(platform::to_fs_path(directory));
  if (!entry) return std::nullopt;
  const fs::path resolved = tree_.follow(*entry);
  switch (tree_.kind(resolved)) {
    case EntryKind::directory:
      break;
    case EntryKind::none:
    case EntryKind::link:  // one that leads nowhere
      return std::errc::no_such_file_or_directory;
    default:
      return std::errc::not_a_directory;
  }
  if (tree_.kind(tree_.follow(resolved / platform::to_fs_path(name))) == EntryKind::directory) {
    return std::errc::is_a_directory;
  }
  return std::nullopt;
}

std::string PlannedWorld::WriteFailure::text() const {
  return std::system_error(std::make_error_code(error), path).what();
}

std::optional<PlannedWorld::WriteFailure> PlannedWorld::append(bool error, std::string_view text) {
  const std::string_view name = error ? updater::ERROR_LOG_NAME : updater::EVENT_LOG_NAME;
  plan_log_file(name, error ? error_log_made_ : event_log_made_);
  lines_.push_back({error, std::string(text), true, {}});
  // The logs are never made by the run: a missing directory fails each line.
  const std::optional<std::errc> failure = write_failure(updater::LOG_DIRECTORY, name);
  if (!failure) return std::nullopt;
  lines_.back().logged = false;
  return WriteFailure{platform::join_path(updater::LOG_DIRECTORY, name, platform::Os::posix),
                      *failure};
}

// A line that cannot be logged is told on standard error, and the run goes on.
void PlannedWorld::note_event(std::string_view line) {
  if (const std::optional<WriteFailure> failure = append(false, line)) {
    lines_.back().told_instead =
        updater::unlogged_line(updater::unlogged_record("event", line), failure->text());
  }
}

void PlannedWorld::note_error(std::string_view line) {
  if (const std::optional<WriteFailure> failure = append(true, line)) {
    lines_.back().told_instead =
        updater::unlogged_line(updater::unlogged_record("error", line), failure->text());
  }
}

bool PlannedWorld::archive_waits() {
  std::error_code ignored;
  return fs::exists(archive_, ignored);
}

// A directory holding entries at the lock's path is refused; a link, an empty directory or a
// file others can open is replaced by the updater, so the lock is taken.
bool PlannedWorld::lock_install_root(const fs::path&) {
  if (options_.lock_free || !paths_.real_root) return true;
  const fs::path lock = tree_.resolved_root() / platform::to_fs_path(updater::LOCK_FILE_NAME);
  if (tree_.kind(lock) == EntryKind::directory && !tree_.list(lock).empty()) {
    throw std::system_error(std::make_error_code(std::errc::directory_not_empty));
  }
  return true;
}

// The work directory that an interrupted run left is settled: each old entry that the journal
// names put back where no entry of its name stands, the rest deleted, a link among them deleted
// itself. (Old entries still held by a running program stay; none is assumed.)
void PlannedWorld::recover_interrupted_merge() {
  if (!paths_.real_root) return;
  const fs::path work_dir = tree_.root() / platform::to_fs_path(updater::MERGE_WORK_DIR);
  const fs::path resolved_work_dir =
      tree_.resolved_root() / platform::to_fs_path(updater::MERGE_WORK_DIR);
  const EntryKind work = tree_.kind(resolved_work_dir);
  if (work == EntryKind::none) return;
  const fs::path replaced = platform::to_fs_path(updater::MERGE_REPLACED_DIR);
  if (work == EntryKind::directory &&
      tree_.kind(resolved_work_dir / replaced) == EntryKind::directory) {
    const auto journaled = journaled_names(resolved_work_dir);
    for (const std::string& name : tree_.list(resolved_work_dir / replaced)) {
      const fs::path entry = platform::to_fs_path(name);
      if (journaled.contains(entry.native()) &&
          tree_.kind(tree_.resolved_root() / entry) == EntryKind::none) {
        tree_.store().move_entry(work_dir / replaced / entry, tree_.root() / entry);
      }
    }
  }
  tree_.store().remove_tree(work_dir);
  work_dir_removed_ = true;
}

std::vector<std::string> PlannedWorld::removed_leftovers() const {
  std::vector<std::string> paths;
  if (work_dir_removed_) paths.emplace_back(updater::MERGE_WORK_DIR);
  const std::vector<fs::path>& pending = tree_.store().removed_pending_files();
  for (std::size_t i = pending_removed_before_; i < pending.size(); ++i) {
    const std::u8string path =
        pending[i].lexically_relative(tree_.resolved_root()).generic_u8string();
    paths.emplace_back(path.begin(), path.end());
  }
  return paths;
}

std::optional<std::uint64_t> PlannedWorld::installed_timestamp() {
  if (!paths_.real_root) return std::nullopt;
  const std::string record = updater::update_timestamp_path(paths_.root_dir);
  return updater::read_update_timestamp(platform::to_fs_path(record), record);
}

void PlannedWorld::remove_tree(const fs::path& path) {
  tree_.store().remove_tree(path);
}

std::uint64_t PlannedWorld::bytes_under(const fs::path& path) {
  // Nothing is removed from the file system before the extraction places its first member.
  return paths_.real_root ? updater::regular_file_bytes(path) : 0;
}

// The install root's directories: those standing now in the file system's listing order, then
// those the extraction adds, in the order it adds them (the file system places new names where
// it likes: with several update folders, the choice is uncertain).
std::vector<std::string> PlannedWorld::list_root_directories() {
  std::vector<std::string> names;
  for (const std::string& name : tree_.list(tree_.resolved_root())) {
    if (tree_.is_directory(tree_.resolved_root() / platform::to_fs_path(name))) {
      names.push_back(name);
    }
  }
  if (options_.first_folder) {
    const auto first = std::ranges::find(names, *options_.first_folder);
    if (first != names.end()) std::rotate(names.begin(), first, first + 1);
  }
  return names;
}

void PlannedWorld::merge_update_folder(const fs::path& folder) {
  const std::string name = platform::to_utf8(folder.filename());
  const fs::path resolved_folder = tree_.follow(tree_.resolved_root() / folder.filename());
  std::vector<fs::path> names;
  for (const std::string& entry : tree_.list(resolved_folder)) {
    names.push_back(platform::to_fs_path(entry));
  }
  if (auto refusal =
          updater::merge_refusal(folder, tree_.root(), std::move(names), PlannedMergeView(tree_))) {
    throw std::runtime_error(std::move(*refusal));
  }
  // The merge also gives the programs mode 755, which the plan's file system never refuses.
  merged_folder_ = name;
}

// The update folder, emptied by the merge, and the archive: nothing that the plan goes on with.
void PlannedWorld::remove_entry(const fs::path&) {}

// The record goes into the marker's directory, which the run has made where none stood: where a
// file stands in its place, or a directory at the record's path, the write fails.
void PlannedWorld::record_update_timestamp(std::uint64_t) {
  const std::optional<EntryKind> markers =
      kind_after_merge(platform::to_fs_path(updater::MARKER_DIRECTORY));
  if (!markers || *markers == EntryKind::none) return;
  if (const auto failure =
          write_failure(updater::MARKER_DIRECTORY, updater::UPDATE_TIMESTAMP_NAME)) {
    fail_with(*failure, updater::update_timestamp_path(paths_.root_dir));
  }
}

bool PlannedWorld::names_archive(const fs::path&, const zip::ArchiveSource&) {
  return true;
}

std::error_code PlannedWorld::remove_file(const fs::path&) {
  return {};
}

std::optional<fs::path> PlannedWorld::entry_after_merge(const fs::path& path) const {
  if (!paths_.real_root) return std::nullopt;
  fs::path relative = path;
  if (path.is_absolute()) {
    relative = path.lexically_relative(platform::to_fs_path(paths_.root_dir));
  }
  if (relative.empty()) return std::nullopt;
  // The update folder's entry of that name, where it holds one, replaced the root's whole.
  fs::path entry = tree_.resolved_root() / relative;
  if (merged_folder_) {
    const fs::path in_folder =
        tree_.follow(tree_.resolved_root() / platform::to_fs_path(*merged_folder_)) / relative;
    if (tree_.kind(in_folder) != EntryKind::none) entry = in_folder;
  }
  return entry;
}

std::optional<EntryKind> PlannedWorld::kind_after_merge(const fs::path& path) const {
  const std::optional<fs::path> entry = entry_after_merge(path);
  if (!entry) return std::nullopt;
  return tree_.kind(tree_.follow(*entry));
}

bool PlannedWorld::exists(const fs::path& path) {
  const std::optional<fs::path> entry = entry_after_merge(path);
  if (entry && std::ranges::find(made_directories_, *entry) != made_directories_.end()) {
    return true;
  }
  const std::optional<EntryKind> kind = kind_after_merge(path);
  return !kind || *kind != EntryKind::none;
}

// A link that leads nowhere: the directory is missing, and cannot be made in its place.
bool PlannedWorld::create_directories(const fs::path& path) {
  const std::optional<fs::path> entry = entry_after_merge(path);
  if (!entry) return false;
  const EntryKind target = tree_.kind(tree_.follow(*entry));
  if (tree_.kind(*entry) == EntryKind::link && target == EntryKind::none) {
    fail_with(std::errc::file_exists, platform::to_utf8(path));
  }
  if (target != EntryKind::none) return false;
  made_directories_.push_back(*entry);
  return true;
}

// The helper library writes the marker and logs how that went, and the run goes on whatever
// happens: a success event that cannot be logged makes a failure of the write, which the library
// logs as an error; an error that cannot be logged either reaches the updater, which tells it on
// standard error.
void PlannedWorld::write_update_marker() {
  const std::string marker = platform::join_path(updater::MARKER_DIRECTORY, updater::MARKER_NAME);
  std::optional<WriteFailure> failure;
  const std::optional<EntryKind> markers =
      kind_after_merge(platform::to_fs_path(updater::MARKER_DIRECTORY));
  // Where no directory stood, the run has just made one.
  if (markers && *markers != EntryKind::none) {
    if (const auto refused = write_failure(updater::MARKER_DIRECTORY, updater::MARKER_NAME)) {
      failure = WriteFailure{marker, *refused};
    }
  }
  if (!failure) {
    failure = append(false, updater::value_written_line(updater::MARKER_VALUE, marker));
    if (!failure) return;
  }
  if (const std::optional<WriteFailure> unlogged =
          append(true, updater::marker_write_failed_line(
                           failure->path, std::make_error_code(failure->error).message()))) {
    lines_.back().told_instead = updater::unlogged_line(updater::MARKER_LINES, unlogged->text());
  }
}

// The launch first gives the game mode 755 (not on Windows, which has no execute bits), so a
// missing execute bit fails nothing; the system refuses a directory (Windows and Wine word that
// otherwise: not told here) and a file that is no program of its kind.
void PlannedWorld::start_program(const fs::path& program, const fs::path&) {
  const std::optional<fs::path> entry = entry_after_merge(program);
  if (!entry) return;
  const fs::path game = tree_.follow(*entry);
  const EntryKind kind = tree_.kind(game);
  if (kind == EntryKind::directory && platform::host_os != platform::Os::windows) {
    fail_with(std::errc::permission_denied, platform::to_utf8(program));
  }
  const std::optional<std::string> leading = tree_.store().leading_bytes(game);
  if (kind == EntryKind::file && leading && !starts_as_program(*leading, platform::host_os)) {
    platform::throw_path_error(platform::not_a_program_error(), platform::to_utf8(program));
  }
}

void PlannedWorld::pause_seconds(unsigned) {}

}  // namespace check
