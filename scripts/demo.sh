#!/usr/bin/env bash
# Demonstrates an update of the sample game tarnwick from version 1 to version 2, end to end:
# builds the updater and both versions of the game (release preset), lays out a throwaway
# install root under demo/ holding version 1, starts it once, packs version 2 into update.zip,
# runs the updater from the install root and lets it start the new game, then shows the tree
# and the logs. Without a DISPLAY the games run on a virtual X screen (xvfb-run), or failing
# that on SDL's offscreen driver. Safe to run again: demo/ is rebuilt from scratch each time.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

"$repo/scripts/setup.sh"
cmake --preset release >/dev/null
cmake --build --preset release --target updater update-check tarnwick_v1 tarnwick_v2

build="$repo/build/release"
demo="$repo/demo"
root="$demo/install-root"
rm -rf "$demo"
mkdir -p "$root/logs" "$root/assets" "$root/saves/constants"

# ---- the install root as shipped with version 1 ------------------------------------------------
# The updater and the game side by side; the logs directory ships with them because the updater
# writes its first line before anything else could create it.
cp "$build/src/updater/updater" "$root/updater"
cp "$build/examples/game/v1/tarnwick" "$root/tarnwick"
echo "assets of version 1" >"$root/assets/readme.txt"
echo "only in version 1" >"$root/assets/retired.txt"
# A setting the player changed; the update must leave it alone.
printf '80' >"$root/saves/constants/music_volume"

# ---- update.zip: one tarnwick_update* folder laid out like the install root ----------------------
stage="$demo/update-stage/tarnwick_update_v2"
mkdir -p "$stage/assets"
cp "$build/examples/game/v2/tarnwick" "$stage/tarnwick"
echo "assets of version 2" >"$stage/assets/readme.txt"
echo "new in version 2" >"$stage/assets/added.txt"
(cd "$demo/update-stage" && python3 - "$demo/update.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, _, files in os.walk("tarnwick_update_v2"):
        archive.write(folder)
        for name in files:
            archive.write(os.path.join(folder, name))
PY
)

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
