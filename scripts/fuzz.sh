#!/usr/bin/env bash
# Builds the ZIP reader's libFuzzer target (the "fuzz" preset: clang with ASan and UBSan) and
# runs it for a bounded time, seeded from fuzz/corpus/zip_reader and the shared ZIP corpus.
#
#   scripts/fuzz.sh [SECONDS]      run (default 60 s); new inputs go to a scratch directory
#   scripts/fuzz.sh --merge        fold what a run found into fuzz/corpus/zip_reader, kept
#                                  minimal by libFuzzer's -merge
# Exits non-zero when the fuzzer finds a crash; the reproducer is left in the build directory.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/fuzz"
grown="$repo/fuzz/corpus/zip_reader"
shared="$repo/../shared/corpus/zip"
scratch="$build/zip_reader_scratch"

cd "$repo"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target zip_reader_fuzz -j 2

seeds=("$grown")
[ -d "$shared" ] && seeds+=("$shared")
mkdir -p "$scratch" "$build/zip_reader_artifacts"

if [ "${1:-}" = "--merge" ]; then
  "$build/fuzz/zip_reader_fuzz" -merge=1 "$grown" "$scratch"
  exit 0
fi

seconds=${1:-60}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build/fuzz/zip_reader_fuzz" "$scratch" "${seeds[@]}" \
  -dict="$repo/fuzz/zip_reader.dict" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
  -artifact_prefix="$build/zip_reader_artifacts/" -print_final_stats=1
