#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang with ASan and UBSan) and runs each for
# a bounded time: the ZIP reader, seeded from fuzz/corpus/zip_reader and the ZIP corpus of the
# tests, and the member-name rules, seeded from fuzz/corpus/member_path.
#
#   scripts/fuzz.sh [SECONDS]      run the reader SECONDS (default 60), the name rules half as
#                                  long; new inputs go to scratch directories
#   scripts/fuzz.sh --merge        fold what a run found into fuzz/corpus/, kept minimal by
#                                  libFuzzer's -merge
# Exits non-zero when a fuzzer finds a crash; the reproducer is left in the build directory.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/fuzz"

cd "$repo"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target zip_reader_fuzz member_path_fuzz -j 2

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# run_target NAME SECONDS [EXTRA SEED DIRECTORIES...]; the flags after "--" go to libFuzzer.
run_target() {
  local name=$1 seconds=$2
  shift 2
  local grown="$repo/fuzz/corpus/$name" scratch="$build/${name}_scratch" seeds=() flags=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ -d "$1" ] && seeds+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift && flags=("$@")
  mkdir -p "$scratch" "$build/${name}_artifacts"
  if [ "$merge" = yes ]; then
    "$build/fuzz/${name}_fuzz" -merge=1 "$grown" "$scratch"
    return
  fi
  "$build/fuzz/${name}_fuzz" "$scratch" "$grown" "${seeds[@]}" "${flags[@]}" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$build/${name}_artifacts/" -print_final_stats=1
}

merge=no
seconds=60
if [ "${1:-}" = "--merge" ]; then merge=yes; else seconds=${1:-60}; fi

run_target zip_reader "$seconds" "$repo/tests/zip/data/corpus/zip" -- \
  -dict="$repo/fuzz/zip_reader.dict" -max_len=65536
run_target member_path $(( (seconds + 1) / 2 )) -- -max_len=4096
