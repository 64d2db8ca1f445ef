#!/usr/bin/env bash
# Runs the installed programs on other Linux systems than the one that built them: minimal roots
# of Debian releases (scripts/debian-root.sh), to which nothing is added but the programs, a
# stand-in game and a game built against the installed helper package. Inside each root
# (chroot), an update is installed end to end, a self-update brings a new updater which then
# installs the next update, update-check reports on both, and the game runs, with no ICU there.
#
# Usage: distro_test.sh BUILD_DIR SOURCE_DIR CXX CMAKE SUITE...
# Ends 77 (skipped) and says why where it cannot run: not root, or no debootstrap or chroot.
set -euo pipefail

build_dir=$1 source_dir=$2 cxx=$3 cmake=$4
shift 4
suites=("$@")

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "chroot and debootstrap need root"
command -v debootstrap >/dev/null || skip "no debootstrap (scripts/setup.sh installs it)"
command -v chroot >/dev/null || skip "no chroot"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here"

work=$(mktemp -d "${TMPDIR:-/tmp}/helper-distro-XXXXXX")
in_root_dirs=()
cleanup() {
  rm -rf "$work"
  local dir
  for dir in "${in_root_dirs[@]}"; do rm -rf "$dir"; done
}
trap cleanup EXIT

"$cmake" --install "$build_dir" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix
for program in updater update-check update-pack; do
  [ -x "$prefix/bin/$program" ] || fail "no bin/$program"
  # Self-contained: no program interpreter, nothing needed from the system.
  # (Read whole first: grep -q would end the pipe early, failing it.)
  headers=$(readelf -lW "$prefix/bin/$program")
  if grep -q 'INTERP' <<<"$headers"; then fail "bin/$program asks for a dynamic loader"; fi
  dynamic=$(readelf -dW "$prefix/bin/$program")
  if grep -q '(NEEDED)' <<<"$dynamic"; then
    fail "bin/$program needs shared libraries: $(grep NEEDED <<<"$dynamic")"
  fi
done

# A game built against the installed package. It is linked statically because a program linked
# here names this system's glibc version; what the test shows is that the package brings
# everything else the game needs, ICU included.
# shellcheck disable=SC2046  # pkg-config's output is a list of words
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$cxx" -std=c++20 -static -o "$work/consumer" \
  "$source_dir/tests/package/consumer/main.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --static --cflags --libs helper)

# make_update ZIP VERSION [FILE...]: an update archive whose folder tarnwick_update_VERSION holds
# the stand-in game of VERSION, assets/version.txt and the given files (by their base names).
make_update() {
  python3 - "$@" <<'PY'
import os, sys, zipfile
archive, version, *files = sys.argv[1:]
folder = f"tarnwick_update_{version}/"
game = f"#!/bin/sh\necho {version} >> started.txt\n"
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    def add(name, data, mode):
        info = zipfile.ZipInfo(folder + name)
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    add("tarnwick", game, 0o755)
    add("assets/version.txt", version + "\n", 0o644)
    for path in files:
        with open(path, "rb") as f:
            add(os.path.basename(path), f.read(), 0o755)
PY
}

# in_root ROOT DIR COMMAND...: runs COMMAND in ROOT, from DIR (a path inside ROOT), with a
# plain environment and /proc mounted, as on any running system (the updater finds its install
# root through /proc/self/exe). The mount lives in a mount namespace of its own, so it ends with
# the command however the test ends.
in_root() {
  local root=$1 dir=$2
  shift 2
  unshare --mount --propagation private /bin/sh -c \
    'root=$1; shift; mount -t proc proc "$root/proc" && exec chroot "$root" "$@"' sh "$root" \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ \
    /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
}

# Waits up to 10 s for the game started by the updater to write version VERSION.
expect_started() {
  local game=$1 version=$2
  for _ in $(seq 100); do
    [ "$(tail -n 1 "$game/started.txt" 2>/dev/null)" = "$version" ] && return 0
    sleep 0.1
  done
  fail "the game $version did not start: $(cat "$game/started.txt" 2>/dev/null)"
}

# check_preview ROOT INSIDE ARCHIVE: update-check in ROOT says the archive installs.
check_preview() {
  local root=$1 inside=$2 archive=$3 status=0 report
  report=$(in_root "$root" "$inside" ./update-check "$archive" game) || status=$?
  case $status in 0 | 2) ;; *) fail "update-check ended $status on $archive: $report" ;; esac
}

run_suite() {
  local suite=$1 root
  root=$("$source_dir/scripts/debian-root.sh" "$suite" | tail -n 1)
  local icu
  icu=$(find "$root/usr/lib" "$root/lib" -name 'libicuuc.so*' 2>/dev/null)
  [ -z "$icu" ] || fail "the $suite root has an ICU ($icu): it cannot show that the game needs none"
  local dir
  dir=$(mktemp -d "$root/tmp/tarnwick-distro-XXXXXX")
  in_root_dirs+=("$dir")
  local inside=/tmp/${dir##*/} game=$dir/game
  mkdir -p "$game/logs"
  install -m 755 "$prefix/bin/updater" "$game/updater"
  install -m 755 "$prefix/bin/update-check" "$dir/update-check"
  printf '#!/bin/sh\necho v1 >> started.txt\n' >"$game/tarnwick"
  chmod 755 "$game/tarnwick"
  make_update "$dir/v2.zip" v2
  make_update "$dir/v3.zip" v3 "$prefix/bin/updater"
  make_update "$dir/v4.zip" v4

  # An update, end to end.
  check_preview "$root" "$inside" v2.zip
  cp "$dir/v2.zip" "$game/update.zip"
  in_root "$root" "$inside/game" ./updater || fail "$suite: the updater ended $? on v2"
  expect_started "$game" v2
  [ "$(cat "$game/assets/version.txt")" = v2 ] || fail "$suite: v2's assets are not in place"
  [ ! -e "$game/update.zip" ] || fail "$suite: update.zip is still there"
  [ -e "$game/environment/recentlyupdated" ] || fail "$suite: no recently-updated marker"

  # A self-update: the updater that arrives installs the next update.
  check_preview "$root" "$inside" v3.zip
  cp "$dir/v3.zip" "$game/update.zip"
  in_root "$root" "$inside/game" ./updater || fail "$suite: the updater ended $? on v3"
  expect_started "$game" v3
  [ -x "$game/updater" ] || fail "$suite: the updater that arrived cannot be started"
  cmp -s "$prefix/bin/updater" "$game/updater" || fail "$suite: the arrived updater differs"
  cp "$dir/v4.zip" "$game/update.zip"
  in_root "$root" "$inside/game" ./updater || fail "$suite: the new updater ended $? on v4"
  expect_started "$game" v4
  if [ -s "$game/logs/error.log" ]; then
    fail "$suite: errors logged: $(cat "$game/logs/error.log")"
  fi

  # The game side: the helper library, ICU's case rules and lookups included.
  install -m 755 "$work/consumer" "$dir/consumer"
  mkdir "$dir/consumer-run"
  local output expected="answer=42 purple=128,0,128 title=assets/images/main/title.png"
  expected+=" music=assets/sounds/music grey=147 centre=400,300"
  output=$(in_root "$root" "$inside/consumer-run" ../consumer) || fail "$suite: the game failed"
  [ "$output" = "$expected" ] || fail "$suite: the game printed '$output'"
  echo "$suite: update, self-update, next update, update-check and the game: passed"
}

for suite in "${suites[@]}"; do run_suite "$suite"; done
