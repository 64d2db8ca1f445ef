#!/usr/bin/env bash
# Installs the built project into a temporary prefix, moves the installed tree elsewhere (it
# must not depend on where it was installed), then builds and runs small consumers against it:
# one through find_package(helper), one through pkg-config.
#
# Usage: package_test.sh BUILD_DIR CONSUMER_SOURCE CXX CMAKE MAKE_PROGRAM WITH_SDL BUNDLED_ICU
#          [FLAGS...]
#   WITH_SDL: ON when the SDL2 adapter was built; BUNDLED_ICU: ON when the package carries its
#   static ICU; FLAGS: extra compile/link flags (sanitizers).
set -euo pipefail

build_dir=$1 consumer_source=$2 cxx=$3 cmake=$4 make_program=$5 with_sdl=$6 bundled_icu=$7
shift 7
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
# The programs stripped, each with its debug information apart, where its debug link leads.
for program in updater update-check update-pack; do
  [ -x "$prefix/bin/$program" ] || fail "no bin/$program"
  debug=$prefix/bin/.debug/$program.debug
  [ -f "$debug" ] || fail "no bin/.debug/$program.debug"
  # (Section lists read whole first: grep -q would end the pipe early, failing it.)
  sections=$(readelf -SW "$prefix/bin/$program")
  if grep -q '\.debug_info' <<<"$sections"; then fail "bin/$program is not stripped"; fi
  sections=$(readelf -SW "$debug")
  grep -q '\.debug_info' <<<"$sections" || fail "$debug holds no debug information"
  [ "$(readelf -p .gnu_debuglink "$prefix/bin/$program" | sed -n 's/^ *\[ *0\] *//p')" = \
    "$program.debug" ] || fail "bin/$program has no debug link to $program.debug"
  # A symbolizer reads the program's own functions back from the separate file.
  main_address=$(nm "$debug" | awk '$3 == "main" { print $1 }')
  [ -n "$main_address" ] || fail "$debug does not name main"
  [ "$(addr2line -f -e "$prefix/bin/$program" "0x$main_address" | head -n 1)" = main ] ||
    fail "addr2line cannot read bin/$program through its debug link"
done
config=$(find "$prefix" -name helperConfig.cmake)
[ -n "$config" ] || fail "no helperConfig.cmake"
pc=$(find "$prefix" -name helper.pc)
[ -n "$pc" ] || fail "no helper.pc"
if [ "$bundled_icu" = ON ]; then
  [ -f "$prefix/lib/libhelper_icuuc.a" ] || fail "no lib/libhelper_icuuc.a"
  if grep -q 'find_dependency(ICU' "$config"; then fail "helperConfig.cmake asks for ICU"; fi
  if grep -q 'icu-uc' "$pc"; then fail "helper.pc asks for icu-uc"; fi
else
  grep -q 'find_dependency(ICU COMPONENTS uc)' "$config" || fail "helperConfig.cmake misses ICU"
  grep -qx 'Requires.private: icu-uc' "$pc" || fail "helper.pc misses icu-uc"
fi

expected="answer=42 purple=128,0,128 title=assets/images/main/title.png"
expected+=" music=assets/sounds/music grey=147 centre=400,300"

# Runs a consumer in a fresh working directory and checks what it printed and logged.
check_consumer() {
  local program=$1 run_dir
  # With the package's own ICU, a game needs no shared library beyond its C and C++ runtimes.
  if [ "$bundled_icu" = ON ]; then
    local needed
    needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
      grep -Ev '^(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64)\.so' || true)
    [ -z "$needed" ] || fail "$program needs $needed"
  fi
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
