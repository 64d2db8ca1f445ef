#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with its status; the cross toolchain
# (cmake/toolchains/mingw-w64-x86_64.cmake) makes ctest and gtest_discover_tests run every test
# program through it.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh --stop      ends the Wine server kept for the prefix
# The Wine prefix is private to the checkout (build/windows/wineprefix, or HELPER_WINEPREFIX),
# never ~/.wine. One persistent wineserver serves a whole test run: it stays
# HELPER_WINESERVER_PERSIST seconds (default 60) after the last program ends, so each test does
# not pay for starting Wine's services again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${HELPER_WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and offering to install them would stall.
export WINEDLLOVERRIDES="mscoree=;mshtml="
persist="${HELPER_WINESERVER_PERSIST:-60}"

# Debian's wine64 package keeps its loader and server out of PATH.
wine="$(command -v wine64 || true)"
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver="$(command -v wineserver || true)"
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
if [ ! -x "$wine" ]; then
  echo "wine-run.sh: no Wine at $wine (scripts/static-deps.sh windows installs wine64)" >&2
  exit 127
fi

if [ "${1:-}" = "--stop" ]; then
  "$wineserver" -k 2>/dev/null || true
  exit 0
fi
if [ $# -eq 0 ]; then
  echo "usage: scripts/wine-run.sh PROGRAM.exe [ARGS...] | --stop" >&2
  exit 2
fi

# Tests start in parallel: one of them makes the prefix and starts the server, the others wait.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -e "$WINEPREFIX/.ready" ]; then
  # A prefix without the mark is what an interrupted start left behind.
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
fi
# Status 2 means a server already runs for this prefix. The server and the services Wine starts
# must not hold the caller's pipes open (ctest waits for them to close), hence /dev/null.
server_status=0
"$wineserver" -p"$persist" </dev/null >/dev/null 2>&1 9>&- || server_status=$?
if [ "$server_status" -ne 0 ] && [ "$server_status" -ne 2 ]; then
  echo "wine-run.sh: wineserver failed to start (status $server_status)" >&2
  exit 1
fi
if [ ! -e "$WINEPREFIX/.ready" ]; then
  if ! "$wine" wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1 9>&-; then
    echo "wine-run.sh: making the Wine prefix failed; see $WINEPREFIX.log" >&2
    exit 1
  fi
  touch "$WINEPREFIX/.ready"
elif [ "$server_status" -eq 0 ]; then
  # A fresh server starts Wine's services with the first program it runs, and they keep that
  # program's streams open until the server ends, so ctest would wait on that test for minutes.
  # Started here, they get /dev/null instead.
  "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
flock -u 9
exec 9>&-

# Under ctest (the windows test preset sets HELPER_WINE_RETRIES), a program that fails without a
# byte on its standard output never reached its main: a test program's first line is gtest's
# "Running main() from ...". Wine now and then fails to start a program so, without a word (about
# once in a few thousand starts here); such a test is started again, at most that many times.
# Never a program run by hand, such as the updater, which may fail silently and must run once.
retries="${HELPER_WINE_RETRIES:-0}"
attempt=0
while :; do
  seen="$(mktemp)"
  # Windows programs end lines with CR LF; gtest_discover_tests and output checks expect LF.
  set +e
  "$wine" "$@" | sed -u 's/\r$//' | tee "$seen"
  statuses=("${PIPESTATUS[@]}")
  set -e
  status="${statuses[0]}"
  if [ "$status" -eq 0 ] && [ "${statuses[1]}" -ne 0 ]; then status="${statuses[1]}"; fi
  silent=yes
  [ -s "$seen" ] && silent=no
  rm -f "$seen"
  if [ "$status" -ne 0 ] && [ "$silent" = yes ] && [ "$attempt" -lt "$retries" ]; then
    attempt=$((attempt + 1))
    echo "wine-run.sh: $1 ended with status $status before any output; starting it again" >&2
    continue
  fi
  exit "$status"
done
