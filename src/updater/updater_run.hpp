// The updater program: its run over the file system (install_run.hpp over FileSystemWorld).
//
// Everything installed, moved, removed and started is addressed by absolute path under the
// install root; the logs and the marker go under the working directory, which the updater
// never changes. Every step is reported in the event or error log.
#pragma once

#include <optional>

#include "signature/minisign.hpp"
#include "updater/install_run.hpp"

namespace updater {

// Installs the update archive waiting at constants.UPDATE_ZIP (see install_update()), holding
// the install root's lock while it runs. Returns true after a complete installation; every
// failure is logged and gives false.
[[nodiscard]] bool unpack_update(const Constants& constants, const RunOptions& options = {});

// The run: logs its start, installs the update, starts the game and logs its finish. Gives the
// exit status: 0 after the finish line, 1 when the installation failed.
int main(const Constants& constants, const RunOptions& options = {});

// The program: finds the install root from the running executable and runs main() with
// `options`: the key the program was built with, and the defaults otherwise.
int run_program(const RunOptions& options);

}  // namespace updater
