#include "updater/install_run.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "updater/installed_update.hpp"
#include "updater/refusals.hpp"
#include "updater/update_folder.hpp"
#include "zip/archive_source.hpp"

namespace fs = std::filesystem;

namespace updater {

namespace {

// Thrown where the archive's directory shows that it writes no update folder.
struct NoUpdateFolder {};

InstallResult ended(InstallEnd end, std::string line) {
  InstallResult result;
  result.end = end;
  result.line = std::move(line);
  return result;
}

// The install root's lock, held by the world to the end of the run.
void lock_install_root(InstallWorld& world, const Constants& constants) {
  const std::string path = platform::join_path(constants.ROOT_DIR, LOCK_FILE_NAME);
  bool locked = false;
  try {
    locked = world.lock_install_root(platform::to_fs_path(path));
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::directory_not_empty) throw;
    throw std::runtime_error(lock_directory_refusal(path));
  }
  if (!locked) throw std::runtime_error(lock_held_refusal(path));
}

// Reads the archive's signature and compares its signing time with the installed update's.
// Gives the extraction's check of the archive's hash, and the timestamp to record once merged.
std::function<void(const zip::ArchiveSource&)> check_signature(
    InstallWorld& world, const signature::PublicKey& key, const fs::path& archive,
    const Constants& constants, std::optional<std::uint64_t>& timestamp, RunRecord& record) {
  const std::string name = signature_path(constants.UPDATE_ZIP);
  fs::path file = archive;
  file += platform::to_fs_path(signature::SIGNATURE_SUFFIX);
  signature::Signature signature = read_signature(key, file, name);
  record.trusted_comment = signature.trusted_comment;
  record.timestamp_checked = true;
  record.timestamp = signature::comment_timestamp(signature.trusted_comment);
  record.installed_timestamp = world.installed_timestamp();
  timestamp = check_no_rollback(record.timestamp, record.installed_timestamp, name);
  return signature_check(key, std::move(signature), name);
}

// Deletes what an earlier run left of the update folders that the archive is about to write
// into, so that each holds the archive's members alone: the extraction's staging area, which it
// writes in place. A run that failed leaves its folder, with the entries its merge did not reach;
// merged along with a later archive's, one of them could fail every later install (an entry that
// Windows takes for the folder itself, say). The archive of that run was kept, or replaced by this
// one, so nothing is lost. Gives the folders, as the archive names them.
std::vector<fs::path> clear_update_folders(InstallWorld& world, const fs::path& root,
                                           std::span<const std::string> written) {
  std::vector<fs::path> folders;
  for (const std::string& name : written) {
    if (!is_update_folder_name(name)) continue;
    folders.push_back(platform::to_fs_path(name));
    world.remove_tree(root / folders.back());
  }
  return folders;
}

// Whether the extraction failed because the archive's check did (its signature, or its bytes
// changed while they were read): then what the workers wrote is not the update.
bool check_failed(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SignatureFailure&) {
    return true;
  } catch (const zip::Failure& refused) {
    return refused.reason() == zip::Reason::archive_changed;
  } catch (...) {
    return false;
  }
}

// After a failed check, deletes the update folders the run emptied and wrote, so that an archive
// that is not the update leaves nothing of itself. The check's failure stays the run's line: a
// folder that cannot be deleted is emptied by the next run before it writes there, and no run
// merges a folder it did not write.
void remove_unchecked_folders(InstallWorld& world, const fs::path& root,
                              std::span<const fs::path> folders) noexcept {
  for (const fs::path& folder : folders) {
    try {
      world.remove_tree(root / folder);
    } catch (const std::exception&) {
    }
  }
}

// The bytes that clearing the update folders frees: counted as free space by the extraction.
std::uint64_t update_folder_bytes(InstallWorld& world, const fs::path& root,
                                  std::span<const std::string> written) {
  std::uint64_t total = 0;
  for (const std::string& name : written) {
    if (is_update_folder_name(name)) total += world.bytes_under(root / platform::to_fs_path(name));
  }
  return total;
}

// Extracts the archive into the install root; `written` takes the directories it writes into.
// Gives the open archive, kept to the end: the file deleted is the one installed.
zip::ArchiveSource extract(InstallWorld& world, const Constants& constants, const fs::path& archive,
                           const RunOptions& options, zip::ExtractOptions extract_options,
                           RunRecord& record) {
  const fs::path root = platform::to_fs_path(constants.ROOT_DIR);
  extract_options.workers = options.workers;
  extract_options.flush = options.flush;
  extract_options.progress = options.progress;
  extract_options.store = &world.store();
  extract_options.members = &record.members;
  extract_options.before_writing = [&](std::span<const zip::ArchiveMember> members,
                                       std::span<const fs::path> directories) {
    if (auto refusal = reserved_member_refusal(root, members)) {
      throw std::runtime_error(std::move(*refusal));
    }
    for (const fs::path& directory : directories) {
      record.written.push_back(platform::to_utf8(directory));
    }
    // Only a folder the archive writes into is merged: without one the run cannot install, and
    // ends before anything is written, rather than leave the archive's files in the live game.
    if (std::ranges::none_of(record.written, is_update_folder_name)) throw NoUpdateFolder{};
  };
  std::vector<fs::path> cleared;
  extract_options.clear_staging = [&] {
    cleared = clear_update_folders(world, root, record.written);
    return cleared;
  };
  extract_options.freed_by_clearing = [&] {
    return update_folder_bytes(world, root, record.written);
  };
  record.archive_opened = true;
  zip::ArchiveSource source = zip::open_archive(archive, constants.UPDATE_ZIP);
  try {
    zip::extract_archive(source, root, extract_options);
  } catch (...) {
    if (check_failed(std::current_exception())) remove_unchecked_folders(world, root, cleared);
    throw;
  }
  record.extracted = true;
  return source;
}

// Deletes the archive installed from `source`, unless another file has taken its name during the
// run: that one is a later update, kept for the next run, with its signature. Gives whether the
// archive was deleted.
bool remove_installed_archive(InstallWorld& world, const fs::path& archive,
                              const zip::ArchiveSource& source, const std::string& name) {
  if (!world.names_archive(archive, source)) {
    world.note_error(archive_replaced_line(name));
    return false;
  }
  world.remove_entry(archive);
  world.note_event(removed_archive_line(name));
  return true;
}

// Deletes the archive's signature once the archive is gone. The update is installed by then,
// and a signature left behind does no harm (the next archive comes with its own), so a failure
// is logged and the run goes on.
void remove_signature(InstallWorld& world, const std::string& name) {
  if (const std::error_code error = world.remove_file(platform::to_fs_path(name))) {
    world.note_error(removal_failed_line(name, error.message()));
  }
}

// Makes the directory `path` where it is missing; gives whether it made it. The marker's directory
// is made here rather than by the library, so that a failure to make it, which fails the
// installation, is told apart from a failure to append the library's own log lines, which must
// not change the run. The line logged for it is the one the library logs when it makes one.
bool make_directory(InstallWorld& world, std::string_view path) {
  const fs::path directory = platform::to_fs_path(path);
  return !world.exists(directory) && world.create_directories(directory);
}

// The record of the installed update's signing time lies in the install root's environment
// directory whatever the working directory is: resolved against it, a run started from elsewhere
// would read no record and let an older update in.
void make_record_directory(InstallWorld& world, const Constants& constants) {
  const std::string path = platform::join_path(constants.ROOT_DIR, MARKER_DIRECTORY);
  if (make_directory(world, path)) world.note_event(directory_created_line(path));
}

// The installation proper; failures are thrown to install_update(), which logs them. With a key,
// the archive must bear its signature: all of the signature file but the archive's hash is checked
// before the extraction opens the archive, and the hash while it decodes, before any member is
// placed.
InstallResult install(InstallWorld& world, const Constants& constants, const fs::path& archive,
                      const RunOptions& options, RunRecord& record, bool& merged) {
  lock_install_root(world, constants);
  world.recover_interrupted_merge();
  // Everything extracted is on stable storage before the merge replaces the first old entry.
  zip::ExtractOptions extract_options;
  std::optional<std::uint64_t> timestamp;  // to record once merged
  if (options.key) {
    extract_options.check_archive =
        check_signature(world, *options.key, archive, constants, timestamp, record);
  }
  std::optional<zip::ArchiveSource> source;
  try {
    source.emplace(extract(world, constants, archive, options, std::move(extract_options), record));
    record.update_folders = extracted_update_folders(world.list_root_directories(), record.written);
  } catch (const NoUpdateFolder&) {
    // Told by the archive's directory, before anything was written: no folder to list.
  }
  if (record.update_folders.empty()) {
    world.note_error(NO_UPDATE_FOLDER_LINE);
    return ended(InstallEnd::no_update_folder, std::string(NO_UPDATE_FOLDER_LINE));
  }
  const std::string folder_path =
      platform::join_path(constants.ROOT_DIR, record.update_folders.front());
  world.note_event(moving_line(folder_path));
  const fs::path folder = platform::to_fs_path(folder_path);
  // The merge's renames are on stable storage when it returns, before the archive goes.
  world.merge_update_folder(folder);
  world.remove_entry(folder);
  world.note_event(INSTALLED_LINE);
  merged = true;

  if (timestamp) {
    make_record_directory(world, constants);
    world.record_update_timestamp(*timestamp);
  }
  // The marker's directory is made before the archive goes, so that a failure to make it keeps
  // the archive for the next run; its line stays where the marker's write has always logged it.
  const bool marker_directory_made = make_directory(world, MARKER_DIRECTORY);
  if (remove_installed_archive(world, archive, *source, constants.UPDATE_ZIP) && options.key) {
    remove_signature(world, signature_path(constants.UPDATE_ZIP));
  }
  if (marker_directory_made) world.note_event(directory_created_line(MARKER_DIRECTORY));
  world.write_update_marker();
  return ended(InstallEnd::installed, std::string(INSTALLED_LINE));
}

InstallResult failure(InstallWorld& world, bool merged, std::string line) {
  world.note_error(line);
  return ended(merged ? InstallEnd::failed_after_merge : InstallEnd::failed, std::move(line));
}

}  // namespace

Constants constants_for(std::string root_dir) {
  std::string update_zip = platform::join_path(root_dir, UPDATE_ZIP_NAME);
  return Constants{std::move(root_dir), std::move(update_zip)};
}

InstallResult install_update(InstallWorld& world, const Constants& constants,
                             const fs::path& archive, const RunOptions& options,
                             RunRecord* record) {
  RunRecord own_record;
  RunRecord& learned = record != nullptr ? *record : own_record;
  if (!world.archive_waits()) {
    std::string line = no_archive_line(constants.UPDATE_ZIP);
    world.note_error(line);
    return ended(InstallEnd::no_archive, std::move(line));
  }
  world.note_event(unpacking_line(constants.UPDATE_ZIP));
  bool merged = false;
  try {
    return install(world, constants, archive, options, learned, merged);
  } catch (const zip::BadArchive& damage) {
    InstallResult result =
        failure(world, merged,
                std::string(UNPACK_FAILED) + std::string(BAD_ZIP_FILE) + constants.UPDATE_ZIP);
    result.end = InstallEnd::bad_archive;
    result.reason = damage.reason();
    result.member = damage.member();
    return result;
  } catch (const zip::Failure& refused) {
    InstallResult result = failure(world, merged, std::string(UNPACK_FAILED) + refused.what());
    result.reason = refused.reason();
    result.member = refused.member();
    return result;
  } catch (const SignatureFailure& refused) {
    learned.signature_failure = refused;
    return failure(world, merged, std::string(UNPACK_FAILED) + refused.what());
  } catch (const std::exception& refused) {
    return failure(world, merged, std::string(UNPACK_FAILED) + refused.what());
  }
}

void launch_game(InstallWorld& world, const Constants& constants) {
  const std::string executable_path = platform::join_path(constants.ROOT_DIR, GAME_EXECUTABLE);
  const fs::path program = platform::to_fs_path(executable_path);
  if (!world.exists(program)) {
    world.note_error(executable_not_found_line(executable_path));
    return;
  }
  world.note_event(launching_line(executable_path));
  try {
    world.start_program(program, platform::to_fs_path(constants.ROOT_DIR));
    world.note_event(launched_line());
    world.pause_seconds(LAUNCH_PAUSE_SECONDS);
  } catch (const std::exception& failure) {
    world.note_error(launch_failed_line(failure.what()));
  }
}

int run_updater(InstallWorld& world, const Constants& constants, const fs::path& archive,
                const RunOptions& options, InstallResult* result, RunRecord* record) {
  world.note_event(STARTED_LINE);
  InstallResult installation = install_update(world, constants, archive, options, record);
  const bool installed = installation.installed();
  if (result != nullptr) *result = std::move(installation);
  if (!installed) return EXIT_FAILURE;
  launch_game(world, constants);
  world.note_event(FINISHED_LINE);
  return EXIT_SUCCESS;
}

}  // namespace updater
