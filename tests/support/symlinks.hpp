// Whether this host lets the tests make symbolic links. On Windows, MinGW's libstdc++ has no
// create_symlink (it fails with "function not supported"), so tests built on links skip there.
//   if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
#pragma once

#include <filesystem>
#include <system_error>

#include "support/temp_cwd.hpp"

namespace test_support {

inline constexpr const char* NO_SYMLINKS =
    "symbolic links cannot be created here (MinGW's libstdc++ has none on Windows)";

// Tried once per program, on a link in a temporary directory.
inline bool can_create_symlinks() {
  static const bool available = [] {
    const TempDir dir;
    std::error_code error;
    std::filesystem::create_symlink("target", dir.path() / "link", error);
    return !error;
  }();
  return available;
}

}  // namespace test_support
