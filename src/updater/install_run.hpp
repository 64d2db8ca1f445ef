// The updater's run, written once: every decision from the lock to the game's start, over a
// world that carries out the steps (install_world.hpp). The updater runs it over the file
// system; update-check runs it over its plan of the install root and reports what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signature/minisign.hpp"
#include "updater/install_world.hpp"
#include "updater/update_signature.hpp"
#include "zip/extract.hpp"
#include "zip/failure.hpp"
#include "zip/reader.hpp"

namespace updater {

// How long the updater stays after starting the game.
inline constexpr unsigned LAUNCH_PAUSE_SECONDS = 2;

// The paths of a run, fixed when the program starts.
struct Constants {
  std::string ROOT_DIR;    // the install root: the directory that holds the running updater
  std::string UPDATE_ZIP;  // ROOT_DIR joined with UPDATE_ZIP_NAME
};

// The constants of a run whose install root is `root_dir` (UTF-8 text).
Constants constants_for(std::string root_dir);

struct RunOptions {
  // With a key, the archive must be signed by it (see update_signature.hpp).
  std::optional<signature::PublicKey> key;
  unsigned workers = zip::default_worker_count();
  zip::Flush flush = zip::durable_flush();
  // Called before each member's turn: its index, and how many members there are.
  std::function<void(std::size_t, std::size_t)> progress;
};

// How the installation ended.
enum class InstallEnd {
  installed,           // INSTALLED_LINE, the marker written
  no_archive,          // no archive waits
  no_update_folder,    // NO_UPDATE_FOLDER_LINE
  bad_archive,         // UNPACK_FAILED + BAD_ZIP_FILE + the archive
  failed,              // UNPACK_FAILED + the failure's text, before the merge
  failed_after_merge,  // the same, once the update was merged and INSTALLED_LINE logged
};

struct InstallResult {
  InstallEnd end = InstallEnd::failed;
  // The line with which the log ends the installation.
  std::string line;
  // For a failure of the ZIP library: its reason and the member concerned.
  std::optional<zip::Reason> reason;
  std::optional<zip::MemberRef> member;

  bool installed() const noexcept { return end == InstallEnd::installed; }
  bool merged() const noexcept {
    return end == InstallEnd::installed || end == InstallEnd::failed_after_merge;
  }
};

// What a run learned on its way, for a report of it.
struct RunRecord {
  // Whether the archive was opened: the run went past the lock, the signature file and the
  // record of the installed update.
  bool archive_opened = false;
  // The members as the archive's directory lists them, once read.
  std::vector<zip::ArchiveMember> members;
  // The directories directly in the install root that members go into or below.
  std::vector<std::string> written;
  // Whether every member was extracted.
  bool extracted = false;
  // The update folders that the archive wrote, in the install root's listing order; the first
  // is merged.
  std::vector<std::string> update_folders;
  // With a key: the signature file's trusted comment, once it passed all checks but the hash.
  std::optional<std::string> trusted_comment;
  // The signing time in it and the one recorded for the installed update, once compared.
  bool timestamp_checked = false;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint64_t> installed_timestamp;
  // The signature's failure, where it failed.
  std::optional<SignatureFailure> signature_failure;
};

// Installs the archive read from `archive` (named constants.UPDATE_ZIP in texts) into the
// install root: takes the lock, settles an interrupted merge, checks the signature where
// `options.key` is set, extracts the archive, merges the update folder it wrote, deletes the
// folder, the archive and its signature, records the signing time and writes the marker. Every
// step is logged; every failure is caught, logged and given in the result. Where `record` is
// set, what the run learned goes there.
InstallResult install_update(InstallWorld& world, const Constants& constants,
                             const std::filesystem::path& archive, const RunOptions& options,
                             RunRecord* record = nullptr);

// Starts the game from the install root and pauses LAUNCH_PAUSE_SECONDS after a successful
// start. Failures are logged only.
void launch_game(InstallWorld& world, const Constants& constants);

// The whole run: logs its start, installs the update waiting at `archive`, starts the
// game and logs its finish. Gives the exit status, 0 after the finish line, 1 where the
// installation failed; and where `result` is set, how the installation ended.
int run_updater(InstallWorld& world, const Constants& constants,
                const std::filesystem::path& archive, const RunOptions& options,
                InstallResult* result = nullptr, RunRecord* record = nullptr);

}  // namespace updater
