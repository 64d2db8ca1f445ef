// A path of the build machine that the build put into a test program (a built program's, the
// sources'). Under Wine the build machine's root directory is drive Z:, which such a path must
// name, since a test may run with its working directory on another drive.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

inline std::filesystem::path build_path(const std::string& path) {
#ifdef _WIN32
  if (path.starts_with('/')) return std::filesystem::path("Z:" + path).make_preferred();
#endif
  return path;
}

}  // namespace test_support
