// The stand-in game of the updater tests on Windows, installed as "tarnwick" (no extension):
// records where and how it was started in game.record beside itself, then lingers for
// TARNWICK_TEST_GAME_LINGER seconds if its environment asks it to.
//
// The record's lines: cwd=<working directory>, argc=<arguments beyond the program's own path>,
// marker=yes|no (environment/recentlyupdated under the working directory), leaked=open|closed
// (whether the handle its starter's parent made inheritable reached it; see
// child_process.hpp).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(a, &first) != 0 &&
         GetFileInformationByHandle(b, &second) != 0 &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Whether the handle named by the environment is open here on the file it names. A handle of
// the same value that this process opened itself for something else does not count.
bool leaked_handle_open() {
  const std::string value = variable("TARNWICK_TEST_LEAKED_HANDLE");
  if (value.empty()) return false;
  const auto leaked = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
  DWORD flags = 0;
  if (GetHandleInformation(leaked, &flags) == 0) return false;
  const fs::path file = variable("TARNWICK_TEST_LEAKED_FILE");
  const HANDLE own =
      CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (own == INVALID_HANDLE_VALUE) return false;
  const bool same = same_file(leaked, own);
  CloseHandle(own);
  return same;
}

fs::path own_directory() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return fs::path(std::wstring(buffer, length)).parent_path();
}

}  // namespace

int main(int argc, char**) {
  const fs::path record = own_directory() / "game.record";
  fs::path partial = record;
  partial += ".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << "cwd=" << fs::current_path().string() << "\n";
    out << "argc=" << argc - 1 << "\n";
    out << "marker=" << (fs::exists("environment/recentlyupdated") ? "yes" : "no") << "\n";
    out << "leaked=" << (leaked_handle_open() ? "open" : "closed") << "\n";
  }
  // Renamed into place whole, so that a reader never sees half a record.
  MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  const std::string linger = variable("TARNWICK_TEST_GAME_LINGER");
  if (!linger.empty()) Sleep(static_cast<DWORD>(std::stoul(linger)) * 1000U);
  return 0;
}
