// The updater program: installs the update waiting beside it and starts the game. It reads no
// arguments and prints nothing in normal operation.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "updater/updater_run.hpp"

int main() {
  try {
    return updater::run_program();
  } catch (const std::exception& failure) {
    // Only running out of memory gets here; every other failure is handled by the run.
    std::fprintf(stderr, "updater: %s\n", failure.what());
    return EXIT_FAILURE;
  }
}
