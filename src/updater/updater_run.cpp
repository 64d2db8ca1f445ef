#include "updater/updater_run.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "helper.hpp"
#include "platform/platform.hpp"
#include "updater/fs_failure.hpp"
#include "updater/installed_update.hpp"
#include "updater/merge.hpp"
#include "updater/run_log.hpp"
#include "updater/update_signature.hpp"
#include "zip/archive_source.hpp"
#include "zip/extract.hpp"

namespace fs = std::filesystem;

namespace updater {

namespace {

std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a).append(b).append(c);
  return text;
}

// Removes a file or an empty directory; a directory that is not empty is a failure.
void remove_entry(const fs::path& path) {
  throw_if_failed(platform::remove_entry(path), path);
}

// Writes the recently-updated marker. The marker's directory is made here rather than by the
// library, so that a failure to make it, which fails the installation, is told apart from a
// failure to append the library's own log lines, which must not change the run and is told on
// standard error instead. The lines are those the library logs when it makes the directory.
void write_update_marker() {
  const std::filesystem::path directory = platform::to_fs_path(MARKER_DIRECTORY);
  if (!platform::exists(directory) && platform::create_directories_or_throw(directory)) {
    note_event(concat("Directory created: ", MARKER_DIRECTORY));
  }
  try {
    helper::write_envar_to_file(MARKER_NAME, MARKER_VALUE);
  } catch (const std::exception& failure) {
    report_unlogged("the recently-updated marker's lines", failure);
  }
}

// Whether `folder` in `root` is one of `written`, the directories the archive writes into. On
// Windows a name may reach a directory spelled otherwise (in another case, or by its short 8.3
// name).
bool written_into(std::span<const fs::path> written, const fs::path& root, const fs::path& folder) {
  return std::ranges::any_of(written, [&](const fs::path& name) {
    if (name == folder) return true;
    std::error_code ignored;
    return platform::host_os == platform::Os::windows &&
           fs::equivalent(root / name, root / folder, ignored);
  });
}

// The update folders in the listing's order that the archive wrote into. One that an earlier
// run left behind (its merge stopped by a held file, say) and that this archive did not touch
// is left where it stands: merging it would install an older update and report success.
std::vector<std::string> extracted_update_folders(const fs::path& root,
                                                  std::span<const fs::path> written) {
  std::vector<std::string> folders = find_update_folders(root);
  std::erase_if(folders, [&](const std::string& folder) {
    return !written_into(written, root, platform::to_fs_path(folder));
  });
  return folders;
}

// Deletes what an earlier run left of the update folders that the archive is about to write
// into, so that each holds the archive's members alone. A run that failed leaves its folder,
// with the entries its merge did not reach; merged along with a later archive's, one of them
// could fail every later install (an entry that Windows takes for the folder itself, say). The
// archive of that run was kept, or replaced by this one, so nothing is lost.
void clear_update_folders(const fs::path& root, std::span<const fs::path> written) {
  for (const fs::path& name : written) {
    if (!is_update_folder_name(platform::to_utf8(name))) continue;
    throw_if_failed(platform::remove_tree(root / name), root / name);
  }
}

// The install root's lock, or the failure naming the lock file when another run holds it.
platform::FileHandle lock_install_root(const fs::path& root) {
  const fs::path path = root / platform::to_fs_path(LOCK_FILE_NAME);
  std::optional<platform::FileHandle> lock;
  try {
    lock = platform::lock_exclusively(path);
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::directory_not_empty) throw;
    throw std::runtime_error(lock_directory_refusal(platform::to_utf8(path)));
  }
  if (!lock) {
    throw std::runtime_error(platform::to_utf8(path) +
                             ": another updater is installing into this install root");
  }
  return std::move(*lock);
}

// Deletes the archive installed from `source`, unless another file has taken its name during the
// run: that one is a later update, kept for the next run, with its signature. Gives whether the
// archive was deleted.
bool remove_installed_archive(const fs::path& archive, const zip::ArchiveSource& source,
                              const std::string& name) {
  if (!platform::names_open_file(archive, *source.file())) {
    note_error(
        concat("Update zip ", name, " was replaced during the update; kept for the next run"));
    return false;
  }
  remove_entry(archive);
  note_event(concat("Removed update zip ", name));
  return true;
}

// Deletes the archive's signature once the archive is gone. The update is installed by then,
// and a signature left behind does no harm (the next archive comes with its own), so a failure
// is logged and the run goes on.
void remove_signature(const std::string& path) {
  if (const std::error_code error = platform::remove_entry(platform::to_fs_path(path))) {
    note_error(concat("Failed to remove ", path, concat(": ", error.message())));
  }
}

// The installation proper; failures are thrown to unpack_update(). Gives false when the
// archive holds no update folder, which ends the run without passing through the handlers.
// With a key, the archive must bear its signature: all of the signature file but the archive's
// hash is checked before the extraction opens the archive, and the hash while it decodes, before
// any member is placed.
bool install(const Constants& constants, const fs::path& archive, platform::FileHandle& lock,
             const std::optional<signature::PublicKey>& key) {
  const fs::path root = platform::to_fs_path(constants.ROOT_DIR);
  lock = lock_install_root(root);
  recover_interrupted_merge(root);
  const std::string signature_file = signature_path(constants.UPDATE_ZIP);
  // Everything extracted is on stable storage before the merge replaces the first old entry.
  std::vector<fs::path> written;
  zip::ExtractOptions options;
  options.workers = install_workers(std::getenv(WORKERS_VARIABLE));
  options.flush = install_flush(std::getenv(FLUSH_VARIABLE));
  std::optional<std::uint64_t> timestamp;  // to record once merged
  if (key) {
    signature::Signature signature =
        read_signature(*key, platform::to_fs_path(signature_file), signature_file);
    timestamp = check_no_rollback(signature, signature_file);
    options.check_archive = signature_check(*key, std::move(signature), signature_file);
  }
  options.before_writing = [&](std::span<const zip::ArchiveMember> members,
                               std::span<const fs::path> directories) {
    if (auto refusal = reserved_member_refusal(root, members)) {
      throw std::runtime_error(std::move(*refusal));
    }
    written.assign(directories.begin(), directories.end());
  };
  options.before_placing = [&] { clear_update_folders(root, written); };
  options.freed_before_placing = [&] { return update_folder_bytes(root, written); };
  // Kept open to the end: the file deleted is the one installed.
  zip::ArchiveSource source = zip::open_archive(archive);
  zip::extract_archive(source, root, options);

  const std::vector<std::string> extracted_folders = extracted_update_folders(root, written);
  if (extracted_folders.empty()) {
    note_error(NO_UPDATE_FOLDER_LINE);
    return false;
  }
  const std::string extracted_folder =
      platform::join_path(constants.ROOT_DIR, extracted_folders.front());
  note_event(concat("Moving files from ", extracted_folder, " into root directory..."));
  const fs::path folder = platform::to_fs_path(extracted_folder);
  // The merge's renames are on stable storage when it returns, before the archive goes.
  merge_update_folder(folder, root);
  remove_entry(folder);
  note_event(INSTALLED_LINE);

  if (timestamp) record_update_timestamp(*timestamp);
  if (remove_installed_archive(archive, source, constants.UPDATE_ZIP) && key) {
    remove_signature(signature_file);
  }
  write_update_marker();
  return true;
}

}  // namespace

std::uint64_t update_folder_bytes(const fs::path& root, std::span<const fs::path> written) {
  std::uint64_t total = 0;
  for (const fs::path& name : written) {
    std::error_code error;
    if (!is_update_folder_name(platform::to_utf8(name)) ||
        !fs::is_directory(fs::symlink_status(root / name, error))) {
      continue;
    }
    // An entry that cannot be read counts as nothing: the check then errs towards refusing.
    for (fs::recursive_directory_iterator it(root / name, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code file_error;
      if (it->symlink_status(file_error).type() != fs::file_type::regular) continue;
      const std::uintmax_t size = it->file_size(file_error);
      if (!file_error) total += size;
    }
  }
  return total;
}

unsigned install_workers(const char* setting) noexcept {
  const std::string_view text = setting == nullptr ? std::string_view() : setting;
  unsigned workers = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), workers);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      workers > MAX_INSTALL_WORKERS) {
    return zip::default_worker_count();
  }
  return workers;
}

zip::Flush install_flush(const char* setting) noexcept {
  const std::string_view text = setting == nullptr ? std::string_view() : setting;
  if (text == "none") return zip::Flush::none;
  if (text == "file-system") return zip::Flush::file_system;
  if (text == "each-file") return zip::Flush::each_file;
  return zip::durable_flush();
}

Constants constants_for(std::string root_dir) {
  std::string update_zip = platform::join_path(root_dir, UPDATE_ZIP_NAME);
  return Constants{std::move(root_dir), std::move(update_zip)};
}

bool unpack_update(const Constants& constants) {
  platform::FileHandle lock;
  return unpack_update(constants, lock);
}

bool unpack_update(const Constants& constants, platform::FileHandle& lock,
                   const std::optional<signature::PublicKey>& key) {
  if (!platform::exists(platform::to_fs_path(constants.UPDATE_ZIP))) {
    note_error(concat("No update ZIP found at ", constants.UPDATE_ZIP));
    return false;
  }
  note_event(concat("Unpacking update from ", constants.UPDATE_ZIP, "..."));
  try {
    return install(constants, platform::to_fs_path(constants.UPDATE_ZIP), lock, key);
  } catch (const zip::BadArchive&) {
    note_error(concat(UNPACK_FAILED, BAD_ZIP_FILE, constants.UPDATE_ZIP));
  } catch (const std::exception& failure) {
    note_error(concat(UNPACK_FAILED, failure.what()));
  }
  return false;
}

void launch_game(const Constants& constants) {
  const std::string executable_path = platform::join_path(constants.ROOT_DIR, GAME_EXECUTABLE);
  if (!platform::exists(platform::to_fs_path(executable_path))) {
    note_error(concat("Executable not found: ", executable_path));
    return;
  }
  note_event(concat(concat("Launching ", GAME_EXECUTABLE, " at "), executable_path, "..."));
  try {
    // The mode is set first; when it cannot be, no start is tried.
    const fs::path program = platform::to_fs_path(executable_path);
    platform::make_executable(program);
    platform::start_program(program, platform::to_fs_path(constants.ROOT_DIR));
    note_event(concat(GAME_EXECUTABLE, " launched successfully!"));
    platform::pause_seconds(LAUNCH_PAUSE_SECONDS);
  } catch (const std::exception& failure) {
    note_error(concat(concat("Failed to launch ", GAME_EXECUTABLE, ": "), failure.what()));
  }
}

int main(const Constants& constants, const std::optional<signature::PublicKey>& key) {
  note_event("Updater started.");
  platform::FileHandle lock;  // held to the end of the run
  if (!unpack_update(constants, lock, key)) return EXIT_FAILURE;
  launch_game(constants);
  note_event("Updater finished successfully.");
  return EXIT_SUCCESS;
}

int run_program(const std::optional<signature::PublicKey>& key) {
  std::string root_dir;
  try {
    root_dir = platform::to_utf8(platform::executable_path().parent_path());
  } catch (const std::exception& failure) {
    note_error(concat("Install root not found: ", failure.what()));
    return EXIT_FAILURE;
  }
  return main(constants_for(std::move(root_dir)), key);
}

}  // namespace updater
