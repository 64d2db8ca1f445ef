#!/usr/bin/env bash
# Builds the project and runs the whole test suite. Installs what the build needs first.
#   scripts/test.sh            optimised build with warnings as errors (preset "release")
#   scripts/test.sh asan       the same suite under AddressSanitizer (also "ubsan", "dev")
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
