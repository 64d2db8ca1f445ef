# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 and runs what it builds under Wine.
# The libraries come from `scripts/static-deps.sh windows`, which builds them statically into one
# prefix:
#
#   prefix="$(scripts/static-deps.sh windows | tail -n 1)"
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DHELPER_WINDOWS_DEPS_PREFIX="$prefix"
#   cmake --build build/windows && ctest --test-dir build/windows
#
# The prefix may also come from the environment variable of the same name; without either, the
# one the script built last (current-windows in its cache directory, found as the script finds
# it) is used.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The POSIX thread model: GCC 12's win32 model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_helper_source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include("${_helper_source_dir}/cmake/StaticDepsPrefix.cmake")

if(NOT HELPER_WINDOWS_DEPS_PREFIX)
  helper_static_deps_prefix(windows HELPER_WINDOWS_DEPS_PREFIX _helper_prefix)
  set(HELPER_WINDOWS_DEPS_PREFIX "${_helper_prefix}" CACHE PATH
      "Prefix of the static Windows libraries built by scripts/static-deps.sh windows")
endif()
if(NOT EXISTS "${HELPER_WINDOWS_DEPS_PREFIX}/lib")
  message(FATAL_ERROR "No Windows libraries at ${HELPER_WINDOWS_DEPS_PREFIX}: "
                      "run scripts/static-deps.sh windows and pass the prefix it prints "
                      "as HELPER_WINDOWS_DEPS_PREFIX")
endif()
# try_compile projects read this file again without the cache: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HELPER_WINDOWS_DEPS_PREFIX)

# Libraries, headers and packages only from the prefix and the MinGW-w64 runtime; programs
# (pkg-config, python3, ...) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${HELPER_WINDOWS_DEPS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files alone, never the build machine's Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "${HELPER_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Self-contained programs: no libstdc++, libgcc or winpthread DLLs to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest and gtest_discover_tests run the programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_helper_source_dir}/scripts/wine-run.sh")
