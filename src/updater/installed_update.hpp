// No rollback of signed updates: whoever can place a file beside the game could otherwise put back
// an older update, genuinely signed, with a hole that a later one closed. The signing time in the
// trusted comment ("timestamp:<seconds>", minisign's default) of each signed update installed is
// recorded under the working directory, beside the recently-updated marker; an update signed
// earlier than the record is refused before its archive is opened, and one signed at the same
// time installs again (a repair).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "signature/minisign.hpp"

namespace updater {

// The record's path under the working directory, as texts name it.
std::string update_timestamp_path();

// The timestamp recorded in `file`, named `name` in texts; nothing where there is no record.
// Throws std::runtime_error reading "<name>: <why>" where it cannot be read or holds no
// timestamp.
std::optional<std::uint64_t> read_update_timestamp(const std::filesystem::path& file,
                                                   const std::string& name);

// Why an update whose trusted comment carries `signed_at` may not be installed over the update
// recorded at `installed`; nothing where it may.
std::optional<std::string> rollback_refusal(std::optional<std::uint64_t> signed_at,
                                            std::optional<std::uint64_t> installed);

// The updater's check, before the archive is opened, of an update signed at `signed_at` (the
// trusted comment's timestamp) against the record `installed`: throws a SignatureFailure of
// `signature_file` for an update that may not be installed. Gives the timestamp to record once
// the update is merged; nothing where the record would not change.
std::optional<std::uint64_t> check_no_rollback(std::optional<std::uint64_t> signed_at,
                                               std::optional<std::uint64_t> installed,
                                               const std::string& signature_file);

// Records `timestamp` under the working directory, in the marker's directory, which must exist.
// On stable storage when it returns, so it must come before the archive is deleted: a power cut
// in between leaves the same archive to install again, never an update installed without its
// record. Throws std::system_error naming the path.
void record_update_timestamp(std::uint64_t timestamp);

}  // namespace updater
