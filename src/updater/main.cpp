// The updater program: installs the update waiting beside it and starts the game. It reads no
// arguments and prints nothing in normal operation.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "updater/update_signature.hpp"
#include "updater/updater_run.hpp"

int main() {
  try {
    updater::RunOptions options;
    options.key = updater::built_in_public_key();
    options.workers = updater::install_workers(std::getenv(updater::WORKERS_VARIABLE));
    options.flush = updater::install_flush(std::getenv(updater::FLUSH_VARIABLE));
    return updater::run_program(options);
  } catch (const std::exception& failure) {
    // Only running out of memory, or a built-in key that cannot be read, gets here; every other
    // failure is handled by the run.
    std::fprintf(stderr, "updater: %s\n", failure.what());
    return EXIT_FAILURE;
  }
}
