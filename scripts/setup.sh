#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and demonstrate.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  g++ clang-14 libclang-rt-14-dev cmake ninja-build pkg-config clang-format
  # a compiler cache, which the build uses where present (the top-level CMakeLists.txt)
  ccache
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # peak memory of the benchmarks (/usr/bin/time -v)
  time
  # libraries the code links
  libicu-dev libisal-dev libbz2-dev liblzma-dev libsodium-dev libdeflate-dev
  # signing update archives: the tests' and the demo's signatures
  minisign
  # archive tools used by tests and benchmarks (differential readers, fixture writers)
  python3 zip unzip p7zip-full libarchive-tools
  # the power-cut test on XFS beside ext4 (e2fsprogs is part of every Debian system)
  xfsprogs
  # the power-cut test on FAT32: a user-mode Linux kernel (with its vfat and loop modules,
  # loaded by insmod) where the machine's own kernel has no vfat, and mkfs.vfat/fsck.vfat
  user-mode-linux kmod dosfstools
  # pgrep: the check that no user-mode kernel outlived its test
  procps
  # minimal roots of other Debian releases, where the self-contained programs are tried
  debootstrap
  # sample game and its screenshot test
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core xvfb x11-apps imagemagick
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
