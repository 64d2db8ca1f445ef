// The updater program: its run over the file system (install_run.hpp over FileSystemWorld).
//
// Everything installed, moved, removed and started is addressed by absolute path under the
// install root; the logs and the marker go under the working directory, which the updater
// never changes. Every step is reported in the event or error log.
#pragma once

#include <optional>
#include <string_view>

#include "signature/minisign.hpp"
#include "updater/install_run.hpp"

namespace updater {

// The environment variable that sets how many worker threads decode the archive, for tests
// and benchmarks: a number from 0 (the updater's own thread alone) to MAX_INSTALL_WORKERS.
inline constexpr const char* WORKERS_VARIABLE = "TARNWICK_INSTALL_WORKERS";
inline constexpr unsigned MAX_INSTALL_WORKERS = 64;

// The worker count that the value `setting` of WORKERS_VARIABLE (null where it is unset) asks
// for; the extraction's default, one per processor, for anything but a number in range.
unsigned install_workers(const char* setting) noexcept;

// The environment variable that sets how the extraction is made durable, for benchmarks that
// compare the flushes: "file-system", "each-file" or "none" (zip::Flush). Anything else, or
// none, gives the platform's durable flush (zip::durable_flush()).
inline constexpr const char* FLUSH_VARIABLE = "TARNWICK_INSTALL_FLUSH";

// The flush that the value `setting` of FLUSH_VARIABLE (null where it is unset) asks for.
zip::Flush install_flush(const char* setting) noexcept;

// Installs the update archive waiting at constants.UPDATE_ZIP (see install_update()), holding
// the install root's lock while it runs. Returns true after a complete installation; every
// failure is logged and gives false.
[[nodiscard]] bool unpack_update(const Constants& constants, const RunOptions& options = {});

// The run: logs its start, installs the update, starts the game and logs its finish. Gives the
// exit status: 0 after the finish line, 1 when the installation failed.
int main(const Constants& constants, const RunOptions& options = {});

// The program: finds the install root from the running executable and runs main(), with the
// key the program was built with.
int run_program(const RunOptions& options);

}  // namespace updater
