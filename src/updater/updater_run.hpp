// One run of the updater: install the update archive waiting in the install root, leave the
// recently-updated marker, start the game and end.
//
// Everything installed, moved, removed and started is addressed by absolute path under the
// install root; the logs and the marker go under the working directory, which the updater
// never changes. Every step is reported in the event or error log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_handle.hpp"
#include "signature/minisign.hpp"
#include "updater/contract.hpp"
#include "updater/install_tuning.hpp"

namespace updater {

// How long the updater stays after starting the game.
inline constexpr unsigned LAUNCH_PAUSE_SECONDS = 2;

// The bytes held by the update folders among `written` (directories directly in `root`, as the
// archive names them) that stand in the root: what the run deletes before it places the first
// member, which the extraction counts as free space. A link there is deleted, not followed.
std::uint64_t update_folder_bytes(const std::filesystem::path& root,
                                  std::span<const std::filesystem::path> written);

// The paths of a run, fixed when the program starts, and how it installs.
struct Constants {
  std::string ROOT_DIR;    // the install root: the directory that holds the running updater
  std::string UPDATE_ZIP;  // ROOT_DIR joined with UPDATE_ZIP_NAME
  InstallTuning tuning;
};

// The constants of a run whose install root is `root_dir` (UTF-8 text).
Constants constants_for(std::string root_dir);

// Installs the update archive: extracts it into the install root, merges the first update
// folder that the extraction wrote into into the install root, removes the folder and the
// archive and writes the marker. With `key`, the archive must be signed by it: a missing or bad
// signature fails before anything in the install root changes, and the signature file is
// removed after the archive (see update_signature.hpp). Returns true after a complete installation.
// Every failure is logged and gives false, on which the run ends with exit status 1.
//
// Before it changes anything it takes the lock on LOCK_FILE_NAME in the install root into
// `lock`, for the caller to hold to the end of its run; where another updater holds it, that is
// a failure, and nothing is changed. Two runs at once would otherwise mix their merges. The lock
// file stays in the install root: deleting it would let a run that opened it just before lock a
// file that no longer has a name, beside one that locks a new one.
[[nodiscard]] bool unpack_update(const Constants& constants, platform::FileHandle& lock,
                                 const std::optional<signature::PublicKey>& key = std::nullopt);
// The same, unsigned, holding the lock only while it runs.
[[nodiscard]] bool unpack_update(const Constants& constants);

// Starts the game from the install root, after setting its mode to 755 octal where the
// platform has modes, and pauses LAUNCH_PAUSE_SECONDS after a successful start. Failures are
// logged only.
void launch_game(const Constants& constants);

// The run: logs its start, installs the update, starts the game and logs its finish. Gives the
// exit status: 0 after the finish line, 1 when the installation failed.
int main(const Constants& constants, const std::optional<signature::PublicKey>& key = std::nullopt);

// The program: finds the install root from the running executable and runs main(), with the
// key and the tuning the program was built with.
int run_program(const std::optional<signature::PublicKey>& key, const InstallTuning& tuning = {});

}  // namespace updater
