// The updater's fixed names and texts: the layout of the install root it relies on and the lines
// it logs. The updater and update-check, which runs the updater's run over a plan, both take them
// from here; the names of the helper library's own files come from its header. No I/O.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "helper.hpp"
#include "platform/platform.hpp"

namespace updater {

// ---- the install root ----

// The file name of the game executable, with no extension on any platform.
inline constexpr std::string_view GAME_EXECUTABLE = "tarnwick";
// The programs an update may carry that are started by their names: the game, and the updater's
// own program (on Windows "updater.exe", which needs no mode). The merge makes them executable.
inline constexpr std::array<std::string_view, 2> PROGRAM_NAMES = {GAME_EXECUTABLE, "updater"};
// The file name of the update archive in the install root.
inline constexpr std::string_view UPDATE_ZIP_NAME = "update.zip";
// The name prefix of an update folder (case-sensitive; the bare prefix counts).
inline constexpr std::string_view UPDATE_PREFIX = "tarnwick_update";
// The merge's work directory in the install root (see merge.hpp). Its name is hidden and
// cannot be an update folder.
inline constexpr std::string_view MERGE_WORK_DIR = ".tarnwick-merge";
// Inside it, the old entries that a merge set aside, each under its own name: an interrupted
// run's next run puts each back where no entry of its name stands, if the journal names it (see
// merge.hpp).
inline constexpr std::string_view MERGE_REPLACED_DIR = "replaced";
// Inside it too, the journal: the names of the old entries that the merge set aside, each
// recorded before its entry moved; only those are ever put back (see merge_journal.hpp).
inline constexpr std::string_view MERGE_JOURNAL = "journal";
// The lock file in the install root: one updater at a time installs there.
inline constexpr std::string_view LOCK_FILE_NAME = ".tarnwick-updater.lock";
// The recently-updated marker, written through the helper library's environment markers,
// which keep them in MARKER_DIRECTORY under the working directory.
inline constexpr std::string_view MARKER_NAME = helper::RECENTLY_UPDATED_MARKER;
inline constexpr std::string_view MARKER_VALUE = "true";
inline constexpr std::string_view MARKER_DIRECTORY = helper::ENVIRONMENT_DIRECTORY;
// Beside the marker, the signing time of the newest signed update installed (see
// installed_update.hpp).
inline constexpr std::string_view UPDATE_TIMESTAMP_NAME = "updatetimestamp";
// Where the helper library keeps the event and error logs, under the working directory.
inline constexpr std::string_view LOG_DIRECTORY = helper::LOG_DIRECTORY;
inline constexpr std::string_view EVENT_LOG_NAME = helper::EVENT_LOG_NAME;
inline constexpr std::string_view ERROR_LOG_NAME = helper::ERROR_LOG_NAME;

// Entries directly in the install root that hold the players' data, the marker or the updater
// itself: an update entry of such a name replaces them whole.
inline constexpr std::array<std::string_view, 5> PROTECTED_NAMES = {"logs", "saves", "environment",
                                                                    "updater", "updater.exe"};

// The names in the install root that the updater keeps for its own use while it installs. An
// update entry of such a name would replace the archive being installed, the lock or the merge's
// work directory; the merge refuses it.
inline constexpr std::array<std::string_view, 3> RESERVED_NAMES = {UPDATE_ZIP_NAME, LOCK_FILE_NAME,
                                                                   MERGE_WORK_DIR};

constexpr bool is_update_folder_name(std::string_view name) noexcept {
  return name.starts_with(UPDATE_PREFIX);
}

// Whether `name` names one of RESERVED_NAMES as `os` compares names: Windows ignores case.
constexpr bool is_reserved_name(std::string_view name, platform::Os os) noexcept {
  const auto lower = [os](char c) {
    return os == platform::Os::windows && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                               : c;
  };
  return std::ranges::any_of(RESERVED_NAMES, [&](std::string_view reserved) {
    return std::ranges::equal(name, reserved, [&](char a, char b) { return lower(a) == lower(b); });
  });
}

// ---- the lines it logs ----

inline constexpr std::string_view STARTED_LINE = "Updater started.";
inline constexpr std::string_view FINISHED_LINE = "Updater finished successfully.";
inline constexpr std::string_view INSTALLED_LINE = "Update unpacked and merged successfully!";
inline constexpr std::string_view NO_UPDATE_FOLDER_LINE =
    "No extracted update folder found after unpacking";
// An error line of the installation: this, then the failure's text.
inline constexpr std::string_view UNPACK_FAILED = "Failed to unpack update: ";
// The failure's text for a damaged archive: this, then the archive's path.
inline constexpr std::string_view BAD_ZIP_FILE = "bad ZIP file ";
// Appended to the failure of a merge whose old entries could not all be put back at once: the
// recovery at the next run's start settles them.
inline constexpr std::string_view MERGE_UNDONE_LATER =
    ". The updater's next start completes the recovery.";

inline std::string no_archive_line(std::string_view archive) {
  return "No update ZIP found at " + std::string(archive);
}
inline std::string unpacking_line(std::string_view archive) {
  return "Unpacking update from " + std::string(archive) + "...";
}
inline std::string moving_line(std::string_view folder) {
  return "Moving files from " + std::string(folder) + " into root directory...";
}
inline std::string removed_archive_line(std::string_view archive) {
  return "Removed update zip " + std::string(archive);
}
// The archive's name taken by another file during the run: a later update, kept.
inline std::string archive_replaced_line(std::string_view archive) {
  return "Update zip " + std::string(archive) +
         " was replaced during the update; kept for the next run";
}
inline std::string removal_failed_line(std::string_view path, std::string_view why) {
  return "Failed to remove " + std::string(path) + ": " + std::string(why);
}
// The helper library's line for a directory it makes, which the updater logs alike for the
// marker's directory that it makes itself.
inline std::string directory_created_line(std::string_view directory) {
  return "Directory created: " + std::string(directory);
}
// The helper library's event for a value file it wrote (`path`, under the working directory).
inline std::string value_written_line(std::string_view value, std::string_view path) {
  return "Constant '" + std::string(value) + "' written to " + std::string(path);
}
// The helper library's line for a value file it cannot write (`path`, under the working
// directory).
inline std::string marker_write_failed_line(std::string_view path, std::string_view why) {
  return "Error writing to file: " + std::string(path) + ": " + std::string(why);
}
inline std::string executable_not_found_line(std::string_view path) {
  return "Executable not found: " + std::string(path);
}
inline std::string launching_line(std::string_view path) {
  return "Launching " + std::string(GAME_EXECUTABLE) + " at " + std::string(path) + "...";
}
inline std::string launched_line() {
  return std::string(GAME_EXECUTABLE) + " launched successfully!";
}
inline std::string launch_failed_line(std::string_view why) {
  return "Failed to launch " + std::string(GAME_EXECUTABLE) + ": " + std::string(why);
}

// ---- the merge's refusals, made before it moves anything ----
// `entry` is the update folder's entry, `destination` the install root's entry it replaces, both
// as paths in UTF-8.

inline std::string alias_refusal(std::string_view entry, std::string_view stored) {
  return std::string(entry) + ": would replace \"" + std::string(stored) +
         "\" in the install root, whose short name it is";
}
inline std::string folder_itself_refusal(std::string_view entry) {
  return std::string(entry) + ": would replace the update folder itself";
}
inline std::string reserved_name_refusal(std::string_view entry) {
  return std::string(entry) + ": this name is reserved for the updater's own use";
}
inline std::string directory_link_refusal(std::string_view destination) {
  return std::string(destination) + ": cannot remove a symbolic link to a directory";
}

// ---- the lock ----

// The failure where another run holds the lock at `lock`.
inline std::string lock_held_refusal(std::string_view lock) {
  return std::string(lock) + ": another updater is installing into this install root";
}

// The failure where a directory holding entries stands at the lock's path (`lock`, in UTF-8):
// the updater never makes one there, so it is not the updater's to remove.
inline std::string lock_directory_refusal(std::string_view lock) {
  return std::string(lock) +
         ": a directory that is not empty stands where the updater keeps its lock";
}

}  // namespace updater
