#!/usr/bin/env bash
# Installs the built project into a temporary prefix, moves the installed tree elsewhere (it
# must not depend on where it was installed), then builds and runs small consumers against it:
# one through find_package(helper), one through pkg-config.
#
# Usage: package_test.sh BUILD_DIR CONSUMER_SOURCE CXX CMAKE MAKE_PROGRAM WITH_SDL [FLAGS...]
#   WITH_SDL: ON when the SDL2 adapter was built; FLAGS: extra compile/link flags (sanitizers).
set -euo pipefail

build_dir=$1 consumer_source=$2 cxx=$3 cmake=$4 make_program=$5 with_sdl=$6
shift 6
extra_flags="$*"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

work=$(mktemp -d "${TMPDIR:-/tmp}/helper-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build_dir" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

# What a consumer gets: the programs, the libraries and only the public headers.
expected_headers=helper.hpp
[ "$with_sdl" = ON ] && expected_headers="helper.hpp helper_sdl.hpp"
headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$headers" = "$expected_headers " ] || fail "installed headers: '$headers'"
[ -x "$prefix/bin/updater" ] || fail "no bin/updater"
config=$(find "$prefix" -name helperConfig.cmake)
[ -n "$config" ] || fail "no helperConfig.cmake"
grep -q 'find_dependency(ICU COMPONENTS uc)' "$config" || fail "helperConfig.cmake misses ICU"
pc=$(find "$prefix" -name helper.pc)
[ -n "$pc" ] || fail "no helper.pc"
grep -qx 'Requires.private: icu-uc' "$pc" || fail "helper.pc misses icu-uc"

expected="answer=42 purple=128,0,128 title=assets/images/main/title.png"
expected+=" music=assets/sounds/music grey=147 centre=400,300"

# Runs a consumer in a fresh working directory and checks what it printed and logged.
check_consumer() {
  local program=$1 run_dir
  run_dir=$(mktemp -d "$work/run-XXXXXX")
  local output
  output=$(cd "$run_dir" && "$program")
  [ "$output" = "$expected" ] || fail "$program printed '$output'"
  grep -q '"event": "What happened: Consumer started."' "$run_dir/logs/event.log" ||
    fail "$program wrote no event"
  [ "$(cat "$run_dir/saves/constants/answer")" = 42 ] || fail "$program saved no constant"
}

check_sdl_consumer() {
  local output
  output=$("$1" "$font")
  [ "$output" = "size=200x100 lit=yes" ] || fail "$1 printed '$output'"
}

# 1. CMake: find_package(helper CONFIG REQUIRED [COMPONENTS sdl]).
"$cmake" -S "$consumer_source" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug -DWITH_SDL="$with_sdl" \
  -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >/dev/null
helper_dir=$(sed -n 's/^helper_DIR:PATH=//p' "$work/cmake-build/CMakeCache.txt")
case "$helper_dir" in "$prefix"/*) ;; *) fail "found the package at '$helper_dir'" ;; esac
"$cmake" --build "$work/cmake-build" >/dev/null
check_consumer "$work/cmake-build/consumer"
[ "$with_sdl" = ON ] && check_sdl_consumer "$work/cmake-build/sdl_consumer"

# 2. pkg-config: the library is static, so its own dependencies come with --static.
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
mkdir "$work/pc-build"
# shellcheck disable=SC2046,SC2086  # pkg-config output and the flags are lists of words
"$cxx" -std=c++20 $extra_flags -o "$work/pc-build/consumer" "$consumer_source/main.cpp" \
  $(pkg-config --static --cflags --libs helper)
check_consumer "$work/pc-build/consumer"
if [ "$with_sdl" = ON ]; then
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++20 $extra_flags -o "$work/pc-build/sdl_consumer" \
    "$consumer_source/sdl_main.cpp" $(pkg-config --static --cflags --libs helper_sdl)
  check_sdl_consumer "$work/pc-build/sdl_consumer"
fi
echo "package consumers built and ran against $prefix"
