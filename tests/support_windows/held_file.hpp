// Windows only: a file or directory that another thread holds open for a while, as antivirus
// scanners and indexers hold new files for a moment: without FILE_SHARE_DELETE, so that it can be
// neither deleted nor renamed until the holder lets go.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace test_support {

class HeldFile {
 public:
  // Opens `path` now and closes it `hold` later on a thread of its own.
  HeldFile(const std::filesystem::path& path, std::chrono::milliseconds hold) {
    // Backup semantics let a directory be opened too.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold the file open");
    releaser_ = std::thread([handle, hold] {
      std::this_thread::sleep_for(hold);
      ::CloseHandle(handle);
    });
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // Waits for the holder to let go.
  ~HeldFile() { releaser_.join(); }

 private:
  std::thread releaser_;
};

}  // namespace test_support
