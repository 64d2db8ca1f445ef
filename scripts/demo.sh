#!/usr/bin/env bash
# Demonstrates an update of the sample game tarnwick from version 1 to version 2, end to end:
# builds the updater and both versions of the game (release preset), lays out a throwaway
# install root under demo/ holding version 1, starts it once, packs version 2 into update.zip
# with update-pack, runs the updater from the install root and lets it start the new game, then
# shows the tree and the logs. Then signed updates: makes a minisign key pair, builds an updater
# with its public key (build/demo-signed), signs through update-pack, and shows that updater
# refuse a tampered update.zip, changing nothing, install the signed one, and refuse an older
# signed update put back after it. Without a DISPLAY the games run on a virtual X screen
# (xvfb-run), or failing that on SDL's offscreen driver. Safe to run again: demo/ is rebuilt
# from scratch each time.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

"$repo/scripts/setup.sh"
# The self-contained programs' static libraries, built once (the release preset finds them).
"$repo/scripts/static-deps.sh" linux >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target updater update-check update-pack tarnwick_v1 tarnwick_v2

build="$repo/build/release"
demo="$repo/demo"
root="$demo/install-root"
rm -rf "$demo"

# ---- the install root as shipped with version 1 ------------------------------------------------
# The updater and the game side by side; the logs directory ships with them because the updater
# writes its first line before anything else could create it.
lay_out_version_1() {
  local root=$1 updater=$2
  mkdir -p "$root/logs" "$root/assets" "$root/saves/constants"
  cp "$updater" "$root/updater"
  cp "$build/examples/game/v1/tarnwick" "$root/tarnwick"
  echo "assets of version 1" >"$root/assets/readme.txt"
  echo "only in version 1" >"$root/assets/retired.txt"
  # A setting the player changed; the update must leave it alone.
  printf '80' >"$root/saves/constants/music_volume"
}
lay_out_version_1 "$root" "$build/src/updater/updater"

# ---- update.zip, made by update-pack from the build of version 2 --------------------------------
# The build folder is laid out like the install root; update-pack puts it into one folder
# tarnwick_update_v2, proves the archive with update-check's run and only then names it. Its
# report goes to pack.log here (update-check shows the same below, against the install root).
stage="$demo/build-v2"
mkdir -p "$stage/assets"
cp "$build/examples/game/v2/tarnwick" "$stage/tarnwick"
echo "assets of version 2" >"$stage/assets/readme.txt"
echo "new in version 2" >"$stage/assets/added.txt"
pack_update() {
  local output=$1
  shift
  "$build/src/pack/update-pack" "$stage" --version v2 -o "$output" "$@" >"$demo/pack.log"
}
pack_update "$demo/update.zip"

# ---- where the games draw ------------------------------------------------------------------------
display_runner=()
if [ -n "${DISPLAY:-}" ]; then
  display="the desktop (DISPLAY=$DISPLAY)"
elif command -v xvfb-run >/dev/null; then
  display="a virtual X screen (xvfb-run)"
  display_runner=(xvfb-run -a -s "-screen 0 800x600x24")
else
  display="no screen (SDL offscreen driver)"
  export SDL_VIDEODRIVER=offscreen
fi

# Runs a command in the install root and waits until the game that it started (directly or
# through the updater, which does not wait for it) has closed, so the screen outlives it.
# Prints the command's exit status.
# shellcheck disable=SC2016  # expanded by the inner shell
run_in_root='
cd "$1"; shift
status=0; "$@" || status=$?
for _ in $(seq 1 300); do
  grep -q "Game closed: tarnwick v$EXPECT_VERSION" logs/event.log 2>/dev/null && break
  grep -q "Game stopped" logs/error.log 2>/dev/null && break
  sleep 0.1
done
echo "exit status: $status"
'
run_in_root() {
  local version=$1
  shift
  EXPECT_VERSION=$version "${display_runner[@]}" bash -c "$run_in_root" _ "$root" "$@"
}

show_tree() {
  (cd "$root" && find . -mindepth 1 -not -path './logs/*' | sort | while read -r entry; do
    printf '  %s %s\n' "$(stat -c '%A' "$entry")" "${entry#./}"
  done)
}

echo
echo "== Install root with version 1: $root"
show_tree

echo
echo "== Version 1 runs once (on $display)"
TARNWICK_SECONDS=1 run_in_root 1 ./tarnwick

mv "$demo/update.zip" "$root/update.zip"
echo
echo "== update.zip placed in the install root"
python3 -c 'import sys, zipfile; [print("  " + n) for n in zipfile.ZipFile(sys.argv[1]).namelist()]' \
  "$root/update.zip"

# The pre-flight check a game team runs before shipping: it reads the archive as the updater will
# and tells what installing it into this root does. Warnings (exit status 2) are expected here:
# version 2 drops assets/retired.txt on purpose. A failing verdict (1) stops the demo.
echo
echo "== update-check: what the updater will do with this update.zip"
check_status=0
"$build/src/check/update-check" "$root/update.zip" "$root" | sed 's/^./  &/' ||
  check_status=${PIPESTATUS[0]}
if [ "$check_status" -ne 0 ] && [ "$check_status" -ne 2 ]; then
  echo "update-check: the updater would not install this update (exit status $check_status)" >&2
  exit 1
fi

echo
echo "== Running ./updater in the install root; it installs version 2 and starts it"
TARNWICK_SECONDS=3 run_in_root 2 ./updater

echo
echo "== Install root after the update"
show_tree
for file in environment/recentlyupdated saves/constants/music_volume saves/constants/sfx_volume \
  assets/readme.txt; do
  printf '  %s: %s\n' "$file" "$(cat "$root/$file")"
done
echo
echo "== logs/event.log (updater and game)"
cat "$root/logs/event.log"
echo
echo "== logs/Game_Logs/game_transitions.log (game)"
cat "$root/logs/Game_Logs/game_transitions.log"
echo
echo "== logs/error.log"
cat "$root/logs/error.log" 2>/dev/null || echo "(no errors)"

# ---- signed updates ------------------------------------------------------------------------------
# A game team makes its key pair once (the demo's has no password, -W; a real one has, and its
# secret key stays offline), builds the updater with the public key and signs each update.zip.
echo
echo "== Signed updates: a key pair, and an updater built with its public key"
keys="$demo/keys"
mkdir -p "$keys"
minisign -G -W -p "$keys/tarnwick.pub" -s "$keys/tarnwick.key" >/dev/null
public_key="$(tail -n 1 "$keys/tarnwick.pub")"
echo "  public key: $public_key"
signed_build="$repo/build/demo-signed"
cmake -S "$repo" -B "$signed_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHELPER_BUILD_TESTS=OFF \
  -DTARNWICK_UPDATE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build "$signed_build" --target updater update-check >/dev/null

root="$demo/signed-install-root"
lay_out_version_1 "$root" "$signed_build/src/updater/updater"
# update-pack signs as it packs: the trusted comment carries the time of signing
# (timestamp:<seconds>) and the version, so the updater's rollback protection always holds.
# First an older release, genuinely signed: what someone could put back to undo a fix. Then,
# a second later, the release itself.
older_copy="$demo/update.zip.older"
pack_update "$older_copy" --sign "$keys/tarnwick.key"
sleep 1
pack_update "$root/update.zip" --sign "$keys/tarnwick.key"
echo "  update-pack: $(grep 'signed it' "$demo/pack.log" | sed 's/.*trusted comment/trusted comment/')"
signed_copy="$demo/update.zip.signed"
cp "$root/update.zip" "$signed_copy"

# Tampered on its way: an extra file in the folder, the signature left as it was.
echo "not from the game team" >"$stage/assets/injected.txt"
pack_update "$root/update.zip"  # unsigned: the release's signature stays beside it
echo
echo "== A tampered update.zip beside the genuine signature: update-check, then the updater"
"$signed_build/src/check/update-check" "$root/update.zip" "$root" | sed -n '1,6p;/^Result/p' |
  sed 's/^./  &/' || true
before="$(cd "$root" && find . -mindepth 1 -not -path './logs*' -printf '%p %s %T@\n' | sort)"
updater_status=0
(cd "$root" && ./updater) || updater_status=$?
after="$(cd "$root" && find . -mindepth 1 -not -path './logs*' -not -name '.tarnwick-updater.lock' \
  -printf '%p %s %T@\n' | sort)"
echo "  updater exit status: $updater_status"
echo "  logs/error.log: $(cat "$root/logs/error.log")"
if [ "$before" = "$after" ]; then
  echo "  the install root is unchanged: version 1, update.zip and its signature kept"
else
  echo "  the install root CHANGED" >&2
  exit 1
fi

cp "$signed_copy" "$root/update.zip"
echo
echo "== The genuine signed update.zip: update-check, then the updater, which starts version 2"
"$build/src/check/update-check" --public-key "$public_key" "$root/update.zip" "$root" |
  sed -n '1,6p;/^Result/p' | sed 's/^./  &/' || true
rm -f "$root/logs/error.log"
TARNWICK_SECONDS=2 run_in_root 2 ./updater
echo "  installed: $(cat "$root/assets/readme.txt"); update.zip and update.zip.minisig gone:"
ls "$root" | sed 's/^/    /'

echo
echo "== An older signed update put back: the updater refuses it (no rollback), changing nothing"
cp "$older_copy" "$root/update.zip"
cp "$older_copy.minisig" "$root/update.zip.minisig"
rm -f "$root/logs/error.log"
updater_status=0
(cd "$root" && ./updater) || updater_status=$?
echo "  updater exit status: $updater_status"
echo "  logs/error.log: $(cat "$root/logs/error.log")"
if [ "$updater_status" != 1 ]; then
  echo "  the older update was INSTALLED" >&2
  exit 1
fi
