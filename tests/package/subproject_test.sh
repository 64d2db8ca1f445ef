#!/usr/bin/env bash
# Builds a game project that adds the source tree with add_subdirectory(), on a machine where
# the updater's codecs (ISA-L through pkg-config, bzip2, xz), GoogleTest and Google Benchmark
# cannot be found, and runs its consumer: building the helper library alone must need none of
# them.
#
# Usage: subproject_test.sh SOURCE_DIR CONSUMER_SOURCE CXX CMAKE MAKE_PROGRAM [FLAGS...]
set -euo pipefail

source_dir=$1 consumer_source=$2 cxx=$3 cmake=$4 make_program=$5
shift 5
extra_flags="$*"

work=$(mktemp -d "${TMPDIR:-/tmp}/helper-subproject-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# pkg-config sees an empty directory, so neither libisal nor SDL2 is there to be found.
mkdir "$work/no-pkgconfig"
PKG_CONFIG_LIBDIR=$work/no-pkgconfig PKG_CONFIG_PATH='' "$cmake" -S "$consumer_source" \
  -B "$work/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Debug -DHELPER_SOURCE_DIR="$source_dir" \
  -DCMAKE_DISABLE_FIND_PACKAGE_BZip2=ON -DCMAKE_DISABLE_FIND_PACKAGE_LibLZMA=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON \
  -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring the helper as a subproject"; }
"$cmake" --build "$work/build" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; fail "building the helper as a subproject"; }

mkdir "$work/run"
output=$(cd "$work/run" && "$work/build/consumer")
[ "$output" = "answer=42 purple=128,0,128 title=assets/images/main/title.png music=assets/sounds/music grey=147 centre=400,300" ] ||
  fail "consumer printed '$output'"
grep -q '"event": "What happened: Consumer started."' "$work/run/logs/event.log" ||
  fail "consumer wrote no event"
echo "the helper library built alone as a subproject"
