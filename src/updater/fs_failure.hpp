// Turning file-system error codes into the updater's failures, whose text names the path.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace updater {

// Throws std::system_error reading "<path>: <description>" when `error` is set.
inline void throw_if_failed(const std::error_code& error, const std::filesystem::path& path) {
  if (error) platform::throw_path_error(error, platform::to_utf8(path));
}

// True when an entry of any kind stands at `path` itself, a dangling symbolic link included.
// Throws when the path cannot be examined.
inline bool entry_present(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) throw_if_failed(error, path);
  return std::filesystem::exists(status);
}

}  // namespace updater
