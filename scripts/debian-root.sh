#!/usr/bin/env bash
# Makes a minimal root file system of a Debian release (debootstrap --variant=minbase), for the
# test that runs the installed programs on other systems than the one they were built on:
#   scripts/debian-root.sh SUITE    bullseye, trixie, ...; the root's path is the last line
# Roots are kept in <cache>/<suite>, made once: the cache is $HELPER_DEBIAN_ROOTS_DIR, else
# tarnwick-debian-roots in the user's cache directory ($XDG_CACHE_HOME or ~/.cache), else
# build/debian-roots. Needs root (debootstrap runs as root) and debootstrap; the packages come
# from the Debian archive that apt's sources name. Nothing of the root is ever run here: the
# test chroots into it.
set -euo pipefail

suite="${1:-}"
[[ "$suite" =~ ^[a-z]+$ ]] || { echo "usage: scripts/debian-root.sh SUITE" >&2; exit 2; }
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
user_cache="${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}"
if [ -n "$user_cache" ]; then
  cache="${HELPER_DEBIAN_ROOTS_DIR:-$user_cache/tarnwick-debian-roots}"
else
  cache="${HELPER_DEBIAN_ROOTS_DIR:-$root_dir/build/debian-roots}"
fi
say() { echo "debian-root ($suite): $*" >&2; }

target="$cache/$suite"
if [ -e "$target/.complete" ]; then
  echo "$target"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { say "debootstrap needs root"; exit 1; }
if ! command -v debootstrap >/dev/null; then
  say "no debootstrap (scripts/setup.sh installs it)"
  exit 1
fi

# The Debian archive apt installs from (its first deb entry of Debian's).
mirror="$(apt-get indextargets --format '$(TARGET_OF) $(SITE) $(ORIGIN)' |
  awk '$1 == "deb" && $3 == "Debian" { print $2; exit }')"
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

mkdir -p "$cache"
exec 8>"$cache/.lock-$suite"
flock 8
if [ -e "$target/.complete" ]; then echo "$target"; exit 0; fi
rm -rf "$target" "$target.log"
started=$SECONDS
say "debootstrap --variant=minbase from $mirror"
if ! debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$target.log" 2>&1; then
  tail -n 20 "$target.log" >&2
  say "debootstrap failed; the whole log is $target.log"
  exit 1
fi
touch "$target/.complete"
say "made in $((SECONDS - started)) s"
echo "$target"
