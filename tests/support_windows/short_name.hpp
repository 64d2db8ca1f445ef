// Windows only: the short 8.3 alias that a volume gives a long name ("SAVEGA~1" for
// "savegames_of_player"), through which the entry can be reached as by its own name.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// The alias of the existing entry at `path`, or nothing where the volume makes none.
inline std::optional<std::wstring> short_name(const std::filesystem::path& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::wstring name = std::filesystem::path(buffer).filename().native();
  if (name == path.filename().native()) return std::nullopt;
  return name;
}

}  // namespace test_support
