#!/usr/bin/env bash
# Builds the project and runs the whole test suite. Installs what the build needs first.
#   scripts/test.sh            optimised build with warnings as errors (preset "release")
#   scripts/test.sh asan       the same suite under AddressSanitizer (also "ubsan", "sanitize",
#                              "dev")
#   scripts/test.sh tsan       the ZIP library's and the updater's tests under ThreadSanitizer
#   scripts/test.sh windows    cross-built for Windows with MinGW-w64, every test run under Wine;
#                              the Windows libraries are built once from Debian's sources and
#                              cached (scripts/static-deps.sh windows)
# The optimised build links the shipped programs self-contained, with static libraries built the
# same way (scripts/static-deps.sh linux).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

scripts/setup.sh
configure=(cmake --preset "$preset")
if [ "$preset" = release ]; then
  configure+=(-DHELPER_LINUX_DEPS_PREFIX="$(scripts/static-deps.sh linux | tail -n 1)")
fi
if [ "$preset" = windows ]; then
  prefix=$(scripts/static-deps.sh windows | tail -n 1)
  configure+=(-DHELPER_WINDOWS_DEPS_PREFIX="$prefix")
  # One Wine server for the whole run, ended however the run ends.
  trap 'scripts/wine-run.sh --stop' EXIT
fi
# A compiler cache: paths under the source tree count relative to it, so that another clone of
# the same sources hits the same entries (ccache's directory is ~/.cache/ccache).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

# phase NAME COMMAND...: runs COMMAND and, where PHASE_TIMES names a file, adds a line
# "<preset> <NAME> <seconds>" to it.
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  if [ -n "${PHASE_TIMES:-}" ]; then
    echo "$preset $name $((SECONDS - start))" >>"$PHASE_TIMES"
  fi
}
phase configure "${configure[@]}"
phase build cmake --build --preset "$preset" -j "$(nproc)"
phase test ctest --preset "$preset" -j "$(nproc)"
