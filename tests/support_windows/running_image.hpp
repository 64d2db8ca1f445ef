// Windows only: a file held as a running program holds its executable, mapped as an image. Such
// a file may be renamed but not deleted, as the updater finds its own executable or a game that
// still runs, without starting a program.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

// The running test program's own executable: a valid image to copy where a program is needed.
inline std::filesystem::path own_executable() {
  std::wstring name(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0) throw std::runtime_error("GetModuleFileNameW failed");
  name.resize(length);
  return name;
}

// Maps `path`, which must be an executable, as an image until destroyed or released.
class RunningImage {
 public:
  explicit RunningImage(const std::filesystem::path& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the image");
    mapping_ = ::CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    // The mapping, not the file handle, keeps the file in use, as a running program's does.
    ::CloseHandle(file);
    if (mapping_ == nullptr) throw std::runtime_error("cannot map the image");
    view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (view_ == nullptr) {
      release();
      throw std::runtime_error("cannot map a view of the image");
    }
  }
  RunningImage(const RunningImage&) = delete;
  RunningImage& operator=(const RunningImage&) = delete;
  ~RunningImage() { release(); }

  // Ends the "program": the file may be deleted afterwards.
  void release() {
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace test_support
