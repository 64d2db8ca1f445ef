// The updater program: installs the update waiting beside it and starts the game. It reads no
// arguments and prints nothing in normal operation.
//
// Built with UPDATER_TUNABLE (updater_tunable, for tests and benchmarks only), it takes its
// worker count and flush from the environment (environment_tuning.hpp). The shipped program
// reads no environment: a variable left in a player's environment must not change how it
// installs.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "updater/update_signature.hpp"
#include "updater/updater_run.hpp"
#ifdef UPDATER_TUNABLE
#include "updater/environment_tuning.hpp"
#endif

namespace {

updater::RunOptions program_options() {
  updater::RunOptions options;
  options.key = updater::built_in_public_key();
#ifdef UPDATER_TUNABLE
  updater::tune_from_environment(options);
#endif
  return options;
}

}  // namespace

int main() {
  try {
    return updater::run_program(program_options());
  } catch (const std::exception& failure) {
    // Only running out of memory, or a built-in key that cannot be read, gets here; every other
    // failure is handled by the run.
    std::fprintf(stderr, "updater: %s\n", failure.what());
    return EXIT_FAILURE;
  }
}
