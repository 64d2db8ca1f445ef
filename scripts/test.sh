#!/usr/bin/env bash
# Builds the project and runs the whole test suite. Installs what the build needs first.
#   scripts/test.sh            optimised build with warnings as errors (preset "release")
#   scripts/test.sh asan       the same suite under AddressSanitizer (also "ubsan", "sanitize",
#                              "dev")
#   scripts/test.sh tsan       the ZIP library's and the updater's tests under ThreadSanitizer
#   scripts/test.sh windows    cross-built for Windows with MinGW-w64, every test run under Wine;
#                              the Windows libraries are built once from Debian's sources and
#                              cached (scripts/windows-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

scripts/setup.sh
configure=(cmake --preset "$preset")
if [ "$preset" = windows ]; then
  prefix=$(scripts/windows-deps.sh | tail -n 1)
  configure+=(-DHELPER_WINDOWS_DEPS_PREFIX="$prefix")
  # One Wine server for the whole run, ended however the run ends.
  trap 'scripts/wine-run.sh --stop' EXIT
fi
"${configure[@]}"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
