#!/usr/bin/env bash
# Demonstrates one updater run end to end: builds the updater (release preset), lays out a
# throwaway install root under demo/ with a stand-in game and an update archive, runs the
# updater from the install root and shows what it left: the tree, the modes and the logs.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

"$repo/scripts/setup.sh"
cmake --preset release >/dev/null
cmake --build --preset release --target updater

root="$repo/demo/install-root"
rm -rf "$root"
mkdir -p "$root/logs" "$root/assets/images"
cp "$repo/build/release/src/updater/updater" "$root/updater"

# The stand-in game: a script that appends one line about how it was started.
cat >"$root/tarnwick" <<'GAME'
#!/bin/sh
if [ -e environment/recentlyupdated ]; then marker="found"; else marker="did not find"; fi
echo "tarnwick started in $(pwd) with $# arguments and $marker the recently-updated marker" >>game.log
GAME
chmod 0644 "$root/tarnwick"  # the updater sets 0755 before the start

echo "version 1.0" >"$root/version.txt"
echo "old title" >"$root/assets/images/title.png"
echo "only in 1.0" >"$root/assets/images/retired.png"
echo "kept: not part of the update" >"$root/settings.ini"

python3 - "$root/update.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("tarnwick_update_1.1/", b"")
    z.writestr("tarnwick_update_1.1/version.txt", b"version 1.1\n")
    z.writestr("tarnwick_update_1.1/assets/images/title.png", b"new title\n")
    z.writestr("tarnwick_update_1.1/assets/images/clock.png", b"new clock\n")
PY

show_tree() {
  (cd "$root" && find . -mindepth 1 -not -path './logs/*' | sort | while read -r entry; do
    printf '  %s %s\n' "$(stat -c '%A' "$entry")" "${entry#./}"
  done)
}

echo
echo "== Install root before the run: $root"
show_tree

echo
echo "== Running ./updater in the install root"
status=0
(cd "$root" && ./updater) || status=$?
echo "exit status: $status"

echo
echo "== Install root after the run"
show_tree
echo
echo "== version.txt"
cat "$root/version.txt"
echo
echo "== logs/event.log"
cat "$root/logs/event.log"
echo
echo "== logs/error.log"
cat "$root/logs/error.log" 2>/dev/null || echo "(no errors)"
echo
echo "== game.log (written by the stand-in game)"
cat "$root/game.log" 2>/dev/null || echo "(the game did not start)"
