// The updater program: installs the update waiting beside it and starts the game. It reads no
// arguments and prints nothing in normal operation.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "updater/update_signature.hpp"
#include "updater/updater_run.hpp"

int main() {
  try {
    return updater::run_program(updater::built_in_public_key());
  } catch (const std::exception& failure) {
    // Only running out of memory, or a built-in key that cannot be read, gets here; every other
    // failure is handled by the run.
    std::fprintf(stderr, "updater: %s\n", failure.what());
    return EXIT_FAILURE;
  }
}
