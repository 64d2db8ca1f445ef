/*
 * Carries out the steps of an update run on the real file system, mostly by handing each to the
 * platform, merge, log or helper code. The object keeps the install root, the archive's path and
 * the handle of the lock, which lock_install_root() stores. Most failures leave as exceptions, but
 * remove_file() returns its error and write_update_marker() reports its own.
 */
#include "updater/file_system_world.hpp"

#include <exception>
#include <utility>

#include "helper.hpp"
#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "updater/fs_failure.hpp"
#include "updater/installed_update.hpp"
#include "updater/merge.hpp"
#include "updater/run_log.hpp"

namespace fs = std::filesystem;

namespace updater {

FileSystemWorld::FileSystemWorld(fs::path root, fs::path archive)
    : root_(std::move(root)), archive_(std::move(archive)) {}

void FileSystemWorld::note_event(std::string_view line) {
  // The qualified name reaches the free function; unqualified, this would call the member itself
  // without end.
  updater::note_event(line);
}

void FileSystemWorld::note_error(std::string_view line) {
  updater::note_error(line);
}

bool FileSystemWorld::archive_waits() {
  return platform::exists(archive_);
}

bool FileSystemWorld::lock_install_root(const fs::path& lock) {
  std::optional<platform::FileHandle> handle = platform::lock_exclusively(lock);
  if (!handle) return false;
  // Moved into the member so that the handle outlives this call.
  lock_ = std::move(*handle);
  return true;
}

void FileSystemWorld::recover_interrupted_merge() {
  updater::recover_interrupted_merge(root_);
}

std::optional<std::uint64_t> FileSystemWorld::installed_timestamp() {
  return read_installed_timestamp(platform::to_utf8(root_));
}

void FileSystemWorld::remove_tree(const fs::path& path) {
  throw_if_failed(platform::remove_tree(path), path);
}

std::uint64_t FileSystemWorld::bytes_under(const fs::path& path) {
  return regular_file_bytes(path);
}

std::uint64_t regular_file_bytes(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, so a link to a directory gives 0, as do a missing path and a
  // single file.
  if (!fs::is_directory(fs::symlink_status(path, error))) return 0;
  // An entry that cannot be read counts as nothing: the check of the free space then errs
  // towards refusing.
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code file_error;
    // Links are not followed here either: files of 100 and 50 bytes and a link to one of them
    // total 150.
    if (it->symlink_status(file_error).type() != fs::file_type::regular) continue;
    const std::uintmax_t size = it->file_size(file_error);
    // On failure the size is the largest possible value, which must not reach the total.
    if (!file_error) total += size;
  }
  return total;
}

std::vector<std::string> FileSystemWorld::list_root_directories() {
  std::vector<fs::path> names;
  throw_if_failed(platform::list_directory(root_, names), root_);
  std::vector<std::string> directories;
  for (const fs::path& name : names) {
    std::error_code ignored;
    // This check follows links, so a link to a directory is listed too. An entry whose type cannot
    // be read is left out without failing the listing.
    if (fs::is_directory(root_ / name, ignored)) directories.push_back(platform::to_utf8(name));
  }
  return directories;
}

void FileSystemWorld::merge_update_folder(const fs::path& folder) {
  updater::merge_update_folder(folder, root_);
}

void FileSystemWorld::remove_entry(const fs::path& path) {
  throw_if_failed(platform::remove_entry(path), path);
}

void FileSystemWorld::record_update_timestamp(std::uint64_t timestamp) {
  updater::record_update_timestamp(platform::to_utf8(root_), timestamp);
}

bool FileSystemWorld::names_archive(const fs::path& path, const zip::ArchiveSource& source) {
  // Compares with the file that the source holds open, not by name, so another file put at the
  // same path is told apart. The source must have a file, as its pointer is dereferenced.
  return platform::names_open_file(path, *source.file());
}

std::error_code FileSystemWorld::remove_file(const fs::path& path) {
  // The same platform call as in remove_entry(), but the error is returned, so the caller decides
  // whether it matters.
  return platform::remove_entry(path);
}

bool FileSystemWorld::exists(const fs::path& path) {
  return platform::exists(path);
}

bool FileSystemWorld::create_directories(const fs::path& path) {
  return platform::create_directories_or_throw(path);
}

void FileSystemWorld::write_update_marker() {
  try {
    helper::write_envar_to_file(MARKER_NAME, MARKER_VALUE);
  } catch (const std::exception& failure) {
    // A marker that cannot be written is reported and does not end the run.
    report_unlogged(MARKER_LINES, failure);
  }
}

void FileSystemWorld::start_program(const fs::path& program, const fs::path& directory) {
  // The mode is set first; when it cannot be, no start is tried.
  platform::make_executable(program);
  platform::start_program(program, directory);
}

void FileSystemWorld::pause_seconds(unsigned seconds) {
  platform::pause_seconds(seconds);
}

}  // namespace updater
