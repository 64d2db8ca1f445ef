#!/usr/bin/env bash
# Builds the static libraries the shipped programs link (ICU's common library with ICU's stub
# data, bzip2, xz's liblzma, ISA-L, libsodium, libdeflate) from Debian's source packages into one
# prefix per target, installing the compilers and build tools first:
#   windows  x86_64 Windows, with Debian's MinGW-w64 cross compilers; also GoogleTest with gmock,
#            and Wine to run what is built
#   linux    x86_64 Linux, with the machine's gcc, position-independent, for the self-contained
#            (static-pie) Linux programs; Debian ships no static ISA-L, and its static ICU needs
#            ICU's whole 30 MB data library
# Usage:
#   scripts/static-deps.sh TARGET                 build what is missing; the prefix is the last line
#   scripts/static-deps.sh TARGET --print-prefix  print the prefix if it is built, fail otherwise
# The prefix is <cache>/<key>/prefix, the key being a hash of the target, the source package
# versions, the compiler's package versions and this script with the toolchain file: a rerun with
# the same key builds nothing, also from another clone. <cache>/current-<target> points at the
# newest one of the target.
# The cache is $HELPER_STATIC_DEPS_DIR, else tarnwick-static-deps in the user's cache directory
# ($XDG_CACHE_HOME or ~/.cache), else build/static-deps without a home directory.
# Windows: use it with cmake/toolchains/mingw-w64-x86_64.cmake (-DHELPER_WINDOWS_DEPS_PREFIX=...);
# Linux: the release preset finds it (-DHELPER_LINUX_DEPS_PREFIX=... chooses another).
# shellcheck disable=SC2016  # $(...) and ${...} in single quotes are for apt, make and pkg-config
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$root/scripts/static-deps.sh"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
user_cache="${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}"
if [ -n "$user_cache" ]; then
  cache="${HELPER_STATIC_DEPS_DIR:-$user_cache/tarnwick-static-deps}"
else
  cache="${HELPER_STATIC_DEPS_DIR:-$root/build/static-deps}"
fi
source_packages=(icu libisal bzip2 xz-utils libsodium libdeflate)
jobs="$(nproc)"

usage() { echo "usage: scripts/static-deps.sh windows|linux [--print-prefix]" >&2; exit 2; }
platform="${1:-}"
print_only=0
case "${2:-}" in
  "") ;;
  --print-prefix) print_only=1 ;;
  *) usage ;;
esac
case "$platform" in
  windows)
    target=x86_64-w64-mingw32
    cc="$target-gcc-posix"
    cxx="$target-g++-posix"
    ar="$target-ar"
    ranlib="$target-ranlib"
    cflags=-O2
    ;;
  linux)
    target=x86_64-linux-gnu
    cc=gcc
    cxx=g++
    ar=ar
    ranlib=ranlib
    # Position-independent, for static-pie programs (and the helper package's bundled ICU,
    # which a game may link into anything).
    cflags="-O2 -fPIC"
    ;;
  *) usage ;;
esac

say() { echo "static-deps ($platform): $*" >&2; }
die() { say "$*"; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

# --- Debian packages -------------------------------------------------------------------------
packages=(
  # ISA-L's assembly; ICU's configure for the build machine; the CMake builds
  nasm make g++ cmake ninja-build pkg-config
  # apt-get source and the tarballs it unpacks
  dpkg-dev xz-utils bzip2
  # libsodium's configure, which its Debian source leaves to autoreconf
  autoconf automake libtool
)
compiler_packages=(gcc g++ binutils libc6-dev)
if [ "$platform" = windows ]; then
  packages+=(
    # cross compilers with the POSIX thread model (std::thread, std::mutex for ICU and GoogleTest)
    g++-mingw-w64-x86-64-posix
    # running the Windows test programs
    wine64
    # GoogleTest's source (/usr/src/googletest)
    googletest
  )
  compiler_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64 googletest)
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# Waits for apt's lock rather than failing while another install runs.
apt_get=("${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600)
apt_updated=0
apt_update() {
  "${apt_get[@]}" update -qq
  apt_updated=1
}
install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  apt_update
  "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# --- deb-src entries for the Debian archive the machine installs from ------------------------
# apt's own view of its sources covers one-line .list files and deb822 .sources files alike.
# Prints "<type> <site> <suite> <component>" for Debian's entries and every deb-src one.
apt_targets() {
  apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT) $(ORIGIN)' |
    awk '$1 == "deb-src" || ($1 == "deb" && $5 == "Debian") { print $1, $2, $3, $4 }' | sort -u
}
ensure_deb_src() {
  local targets wanted missing
  targets="$(apt_targets)"
  # The origin of each entry is known once its Release file has been fetched.
  if ! grep -q '^deb ' <<<"$targets" && [ "$apt_updated" -eq 0 ]; then
    apt_update
    targets="$(apt_targets)"
  fi
  wanted="$(sed -n 's/^deb //p' <<<"$targets")"
  [ -n "$wanted" ] || die "no Debian archive among apt's sources"
  missing="$(comm -23 <(echo "$wanted") <(sed -n 's/^deb-src //p' <<<"$targets"))"
  [ -z "$missing" ] && return 0
  local file=/etc/apt/sources.list.d/static-deps-src.sources keyring=""
  [ -e /usr/share/keyrings/debian-archive-keyring.gpg ] &&
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  say "adding deb-src entries to $file"
  local site suite component
  while read -r site suite component; do
    printf '\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$site" "$suite" "$component"
    [ -z "$keyring" ] || printf 'Signed-By: %s\n' "$keyring"
  done <<<"$missing" | "${sudo_cmd[@]}" tee -a "$file" >/dev/null
  apt_update
}

# Fast path: while apt's lists, the installed packages and these files are as they were when
# the key was last worked out, the key is the same, and neither apt nor dpkg need asking.
fingerprint() {
  {
    find /var/lib/apt/lists -maxdepth 1 -type f -name '*_*' -printf '%f %T@ %s\n' | sort
    stat -c '%Y %s' /var/lib/dpkg/status
    sha256sum "$script" "$toolchain"
  } | sha256sum | cut -c1-32
}
memo="$cache/.last-key-$platform"
fp="$(fingerprint)"
if [ -r "$memo" ] && read -r memo_fp memo_key <"$memo" && [ "$memo_fp" = "$fp" ] &&
  [ -e "$cache/$memo_key/complete" ]; then
  echo "$cache/$memo_key/prefix"
  exit 0
fi

if [ "$print_only" -eq 0 ]; then
  install_packages
  ensure_deb_src
fi

# --- cache key ---------------------------------------------------------------------------------
# The .dsc of each source package names its exact version; apt answers from its local lists.
# (From /, where no downloaded file can make apt leave one out.)
dscs="$(cd / && apt-get source --print-uris -qq "${source_packages[@]}" 2>/dev/null |
  awk '$2 ~ /\.dsc$/ { print $2, $4 }')" || true
[ "$(wc -l <<<"$dscs")" -eq ${#source_packages[@]} ] ||
  die "apt-get knows no source of ${source_packages[*]} (deb-src entries missing?)"
key_inputs="$(
  echo "$platform"
  echo "$dscs"
  dpkg-query -W -f='${Package} ${Version}\n' "${compiler_packages[@]}" nasm
  sha256sum "$script" "$toolchain" | awk '{ print $1 }'
)"
key="$(sha256sum <<<"$key_inputs" | cut -c1-16)"
dir="$cache/$key"
prefix="$dir/prefix"

# Marks the prefix of this key as the one to use.
use_prefix() {
  ln -sfn "$key/prefix" "$cache/current-$platform"
  echo "$(fingerprint) $key" >"$memo"
  echo "$prefix"
}

if [ -e "$dir/complete" ] && [ "$print_only" -eq 1 ]; then echo "$prefix"; exit 0; fi
[ "$print_only" -eq 0 ] || die "not built yet for key $key: run scripts/static-deps.sh $platform"
mkdir -p "$cache"
if [ -e "$dir/complete" ]; then use_prefix; exit 0; fi

# --- build -----------------------------------------------------------------------------------
# One build at a time; a second run waits and then finds the prefix complete.
exec 8>"$cache/.lock"
flock 8
if [ -e "$dir/complete" ]; then use_prefix; exit 0; fi

started=$SECONDS
rm -rf "$dir"
work="$dir/work"
logs="$dir/logs"
mkdir -p "$work" "$logs" "$prefix/lib" "$prefix/include"
echo "$key_inputs" >"$dir/key-inputs"
echo "$platform" >"$dir/target"

# Runs "$@" with its output in logs/<name>.log, showing the end of the log if it fails. It runs
# as a job that is waited for: under `if` or `||` bash would ignore set -e inside it.
step() {
  local name="$1" t=$SECONDS status=0
  shift
  say "$name..."
  ("$@") >"$logs/$name.log" 2>&1 </dev/null &
  wait $! || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$logs/$name.log" >&2
    die "$name failed; the whole log is $logs/$name.log"
  fi
  say "$name done in $((SECONDS - t)) s"
}

# Sources: downloaded once per source package version, kept across keys, unpacked with Debian's
# patches applied. Each version has its own directory: unpacked trees of two revisions of one
# upstream version would have the same name.
declare -A src
fetch_sources() {
  local name dsc_dir package version
  while read -r name _; do
    package="${name%%_*}"
    version="${name#*_}"
    version="${version%.dsc}"
    dsc_dir="$cache/sources/${name%.dsc}"
    if [ ! -e "$dsc_dir/.unpacked" ]; then
      rm -rf "$dsc_dir"
      mkdir -p "$dsc_dir"
      (cd "$dsc_dir" && apt-get source -q "$package=$version")
      touch "$dsc_dir/.unpacked"
    fi
    # The tree is <package>-<upstream version>.
    src[$package]="$dsc_dir/$package-${version%-*}"
    [ -d "${src[$package]}" ] || { echo "no tree at ${src[$package]}"; return 1; }
  done <<<"$dscs"
}
fetch_sources_logged() { fetch_sources; declare -p src >"$work/sources.sh"; }
step sources fetch_sources_logged
# shellcheck disable=SC1091
source "$work/sources.sh"

# Everything below builds copies or out of tree, so the unpacked sources stay clean.
build_bzip2() {
  cp -a "${src[bzip2]}" "$work/bzip2"
  make -C "$work/bzip2" -j"$jobs" libbz2.a CC="$cc" AR="$ar" RANLIB="$ranlib" \
    CFLAGS="$cflags -D_FILE_OFFSET_BITS=64"
  install -m 644 "$work/bzip2/bzlib.h" "$prefix/include/"
  install -m 644 "$work/bzip2/libbz2.a" "$prefix/lib/"
}

# cmake_target [--make] ARGS...: configures a CMake build for the target (Ninja, or with --make
# Make).
cmake_target() {
  local generator=Ninja
  if [ "$1" = --make ]; then generator="Unix Makefiles"; shift; fi
  local toolchain_args=(-DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  [ "$platform" = windows ] &&
    toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DHELPER_WINDOWS_DEPS_PREFIX="$prefix")
  cmake -G "$generator" "${toolchain_args[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@"
}

build_xz() {
  # Make, not Ninja: on Unix xz's build adds links to its tools (unxz, xzcat...) as targets of a
  # kind that Ninja refuses.
  cmake_target --make -S "${src[xz-utils]}" -B "$work/xz"
  cmake --build "$work/xz" -j "$jobs" --target liblzma
  cmake --install "$work/xz" --component liblzma_Development
}

build_isal() {
  cp -a "${src[libisal]}" "$work/isal"
  # Linux is ISA-L's default architecture (arch empty), whose C flags are CFLAGS_.
  local isal_arch=(arch=mingw)
  [ "$platform" = linux ] && isal_arch=(arch= "CFLAGS_=-Wall -fPIC")
  local isal_make=(make -C "$work/isal" -f Makefile.unx "${isal_arch[@]}" AS=nasm CC="$cc" AR="$ar")
  "${isal_make[@]}" -j"$jobs" lib isa-l.h
  # The same headers as Debian's libisal-dev: isa-l.h, and the rest in isa-l/.
  local headers
  read -ra headers < <("${isal_make[@]}" -s \
    --eval 'print-headers: ; @echo $(sort $(extern_hdrs))' print-headers)
  mkdir -p "$prefix/include/isa-l"
  (cd "$work/isal" && install -m 644 "${headers[@]}" include/test.h include/types.h \
    "$prefix/include/isa-l/")
  install -m 644 "$work/isal/isa-l.h" "$prefix/include/"
  install -m 644 "$work/isal/bin/isa-l.a" "$prefix/lib/libisal.a"
  # The project finds ISA-L through pkg-config; the file points at wherever the prefix lies.
  local version
  version="$(sed -n 's/^#define ISAL_\(MAJOR\|MINOR\|PATCH\)_VERSION \([0-9]*\)/\2/p' \
    "$work/isal/isa-l.h" | paste -sd.)"
  mkdir -p "$prefix/lib/pkgconfig"
  sed -e 's|@prefix@|${pcfiledir}/../..|' -e 's|@exec_prefix@|${prefix}|' \
    -e 's|@libdir@|${exec_prefix}/lib|' -e 's|@includedir@|${prefix}/include|' \
    -e "s|@VERSION@|$version|" "$work/isal/libisal.pc.in" >"$prefix/lib/pkgconfig/libisal.pc"
}

# Of ICU only the common library is built, with the stub data library: case mapping, White_Space
# and the other character properties are compiled into it, nothing reads ICU's data files. No
# plug-ins, so nothing is loaded with dlopen. Cross builds need a configured build for the build
# machine (--with-cross-build); of it only config/icucross.mk is used, since ICU's tools are not
# built for Windows here.
icu_options=(--disable-shared --enable-static --disable-tools --disable-tests --disable-samples
  --disable-extras --disable-icuio --disable-layoutex --disable-dyload)
build_icu() {
  local icu_src="${src[icu]}/source" cross=()
  mkdir -p "$work/icu"
  if [ "$platform" = windows ]; then
    mkdir -p "$work/icu-native"
    (cd "$work/icu-native" && CC=gcc CXX=g++ "$icu_src/configure" "${icu_options[@]}")
    make -C "$work/icu-native" config/icucross.mk config/icucross.inc
    cross=(--host="$target" --with-cross-build="$work/icu-native")
  fi
  (cd "$work/icu" && CC="$cc" CXX="$cxx" CFLAGS="$cflags" CXXFLAGS="$cflags" \
    "$icu_src/configure" "${cross[@]}" --prefix="$prefix" --libdir="$prefix/lib" \
    "${icu_options[@]}")
  # The library goes to lib/, which only ICU's top-level make would create.
  mkdir -p "$work/icu/lib"
  make -C "$work/icu/stubdata" -j"$jobs"
  make -C "$work/icu/common" -j"$jobs"
  make -C "$work/icu/common" install
  # ICU names static MinGW libraries libsicu*.a; FindICU looks for libicuuc.a and libicudt.a.
  # Its ICU::uc target names no data library, so libicuuc.a carries the stub data as well,
  # the way libicuuc.so pulls in libicudata.so.
  local stub
  stub="$(find "$work/icu/stubdata" -name 'lib*icud*.a' | head -n 1)"
  mkdir -p "$work/icu/stub-objects"
  (cd "$work/icu/stub-objects" && "$ar" x "$stub")
  [ -e "$prefix/lib/libsicuuc.a" ] && mv "$prefix/lib/libsicuuc.a" "$prefix/lib/libicuuc.a"
  "$ar" rs "$prefix/lib/libicuuc.a" "$work/icu/stub-objects"/*
  install -m 644 "$stub" "$prefix/lib/libicudt.a"
}

# libsodium's own configure, made by autoreconf in a copy. Its pkg-config file is made to point
# at wherever the prefix lies, and to define SODIUM_STATIC, which sodium.h wants for a static
# library.
build_libsodium() {
  cp -a "${src[libsodium]}" "$work/libsodium"
  (cd "$work/libsodium" && autoreconf -fi &&
    CC="$cc" CFLAGS="$cflags" ./configure --host="$target" --prefix="$prefix" \
      --libdir="$prefix/lib" --disable-shared --enable-static --with-pic \
      --disable-dependency-tracking)
  make -C "$work/libsodium" -j"$jobs"
  make -C "$work/libsodium" install
  sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' \
    -e 's|^Cflags: \(.*\)|Cflags: \1 -DSODIUM_STATIC|' "$prefix/lib/pkgconfig/libsodium.pc"
}

# libdeflate's own Makefile, which names the static library libdeflatestatic.lib for MinGW; it
# is installed as libdeflate.a with a pkg-config file that finds the prefix from its own place.
build_libdeflate() {
  cp -a "${src[libdeflate]}" "$work/libdeflate"
  local static=libdeflate.a
  [ "$platform" = windows ] && static=libdeflatestatic.lib
  make -C "$work/libdeflate" -j"$jobs" CC="$cc" AR="$ar" CFLAGS="$cflags" "$static"
  install -m 644 "$work/libdeflate/libdeflate.h" "$prefix/include/"
  install -m 644 "$work/libdeflate/$static" "$prefix/lib/libdeflate.a"
  local version
  version="$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' \
    "$work/libdeflate/libdeflate.h")"
  mkdir -p "$prefix/lib/pkgconfig"
  printf '%s\n' 'prefix=${pcfiledir}/../..' 'includedir=${prefix}/include' 'libdir=${prefix}/lib' \
    '' 'Name: libdeflate' 'Description: DEFLATE compression' "Version: $version" \
    'Libs: -L${libdir} -ldeflate' 'Cflags: -I${includedir}' >"$prefix/lib/pkgconfig/libdeflate.pc"
}

build_googletest() {
  cmake_target -S /usr/src/googletest -B "$work/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$work/googletest" -j "$jobs"
  cmake --install "$work/googletest"
}

step bzip2 build_bzip2
step xz build_xz
step isa-l build_isal
step icu build_icu
step libsodium build_libsodium
step libdeflate build_libdeflate
[ "$platform" = linux ] || step googletest build_googletest

# The libraries' licences travel with the programs and packages linked with them.
copy_licences() {
  local package
  for package in "${source_packages[@]}"; do
    install -D -m 644 "${src[$package]}/debian/copyright" \
      "$prefix/share/licenses/$package/copyright"
  done
}
step licences copy_licences

rm -rf "$work"
touch "$dir/complete"
# Prefixes of other keys and sources of other versions are stale: this script, a source package
# or the compiler has changed since they were made.
for old in "$cache"/*/; do
  old="${old%/}"
  if [[ "${old##*/}" =~ ^[0-9a-f]{16}$ ]] && [ "${old##*/}" != "$key" ] &&
    [ "$(cat "$old/target" 2>/dev/null || echo windows)" = "$platform" ]; then rm -rf "$old"; fi
done
for old in "$cache"/sources/*/; do
  old="${old%/}"
  if ! grep -qxF "${old##*/}.dsc" <(awk '{ print $1 }' <<<"$dscs"); then rm -rf "$old"; fi
done
say "built in $((SECONDS - started)) s"
use_prefix
