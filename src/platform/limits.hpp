// The limits of the file systems the programs run on, written once for every layer that checks
// a name or a path against them.
#pragma once

#include <cstddef>

namespace platform {

// Symbolic links followed on one path, as Linux allows before ELOOP.
inline constexpr int MAX_LINKS = 40;

// Linux file systems (ext4, XFS, Btrfs, tmpfs alike): a name of at most 255 bytes, and a path of
// fewer than 4096 bytes with its terminating NUL.
inline constexpr std::size_t LINUX_NAME_MAX_BYTES = 255;
inline constexpr std::size_t LINUX_PATH_MAX_BYTES = 4096;

// Windows: a name of at most 255 UTF-16 units, and MAX_PATH, which counts the terminating NUL,
// for programs that cannot rely on longer paths.
inline constexpr std::size_t WINDOWS_NAME_MAX_UNITS = 255;
inline constexpr std::size_t WINDOWS_MAX_PATH = 260;

}  // namespace platform
