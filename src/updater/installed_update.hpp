// No rollback of signed updates: whoever can place a file beside the game could otherwise put back
// an older update, genuinely signed, with a hole that a later one closed. The signing time in the
// trusted comment ("timestamp:<seconds>", minisign's default) of each signed update installed is
// recorded in the install root's environment directory, found by absolute path as the archive is,
// so that where the updater is started from changes nothing; an update signed earlier than the
// record, or without a signing time, is refused before its archive is opened, and one signed at
// the same time installs again (a repair).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "signature/minisign.hpp"

namespace updater {

// The reason given for a signature whose trusted comment carries no signing time.
inline constexpr std::string_view NO_TIMESTAMP = "no timestamp in the trusted comment";

// The record's path in the install root `root_dir`, as texts name it.
std::string update_timestamp_path(std::string_view root_dir);

// Where earlier versions kept the record: under the working directory, as texts name it. Still
// read beside the install root's, the larger of the two counting, so that no update can roll back
// across the move by starting the updater from where an earlier version recorded its time.
std::string working_directory_timestamp_path();

// The larger of the records in `root_dir` and under the working directory; nothing where neither
// exists. Throws as read_update_timestamp() for either.
std::optional<std::uint64_t> read_installed_timestamp(std::string_view root_dir);

// The timestamp recorded in `file`, named `name` in texts; nothing where there is no record.
// Throws std::runtime_error reading "<name>: <why>" where it cannot be read or holds no
// timestamp.
std::optional<std::uint64_t> read_update_timestamp(const std::filesystem::path& file,
                                                   const std::string& name);

// Why an update whose trusted comment carries `signed_at` may not be installed over the update
// recorded at `installed`; nothing where it may. A comment without a signing time is refused
// whatever is recorded: installed first, it would leave no record, and every older update could
// follow it.
std::optional<std::string> rollback_refusal(std::optional<std::uint64_t> signed_at,
                                            std::optional<std::uint64_t> installed);

// The updater's check, before the archive is opened, of an update signed at `signed_at` (the
// trusted comment's timestamp) against the record `installed`: throws a SignatureFailure of
// `signature_file` for an update that may not be installed. Gives the timestamp to record once
// the update is merged; nothing where the record would not change.
std::optional<std::uint64_t> check_no_rollback(std::optional<std::uint64_t> signed_at,
                                               std::optional<std::uint64_t> installed,
                                               const std::string& signature_file);

// Records `timestamp` in the install root `root_dir`, in its environment directory, which must
// exist.
// On stable storage when it returns, so it must come before the archive is deleted: a power cut
// in between leaves the same archive to install again, never an update installed without its
// record. Throws std::system_error naming the path.
void record_update_timestamp(std::string_view root_dir, std::uint64_t timestamp);

}  // namespace updater
