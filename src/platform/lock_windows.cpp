// Windows implementation of the exclusive lock: the file opened sharing nothing.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>

#include "platform/file_handle.hpp"
#include "platform/platform.hpp"

namespace platform {

std::optional<FileHandle> lock_exclusively(const std::filesystem::path& path) {
  constexpr DWORD NOT_A_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // Each attempt that fails does so because something was put at the path meanwhile.
  constexpr int MAX_ATTEMPTS = 100;
  const std::filesystem::path name = extended_length_path(path);
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & NOT_A_FILE) != 0) {
      // A link or a junction is removed itself, never followed; so is an empty directory. A
      // directory holding anything is no lock of the updater's, and is refused.
      if (const std::error_code error = remove_entry(path)) throw_path_error(error, to_utf8(path));
      continue;
    }
    // No sharing: every other open of the file fails while this handle lives. Not inheritable,
    // as the null security attributes leave it. A link put there since the look above is opened
    // itself, not followed, and removed on the next attempt.
    FileHandle file(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file) {
      if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::nullopt;
      throw_path_error(last_error(), to_utf8(path));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.native(), &info)) {
      throw_path_error(last_error(), to_utf8(path));
    }
    if ((info.dwFileAttributes & NOT_A_FILE) == 0) return file;
  }
  throw_path_error(std::make_error_code(std::errc::resource_unavailable_try_again), to_utf8(path));
}

}  // namespace platform
