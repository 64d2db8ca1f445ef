// An open file owned by one object: a descriptor on POSIX, a HANDLE on Windows. It is closed
// when its owner goes away, so no early return or exception leaks it, and a move hands it on
// without a second close.
#pragma once

#include <system_error>
#include <utility>

namespace platform {

class FileHandle {
 public:
#ifdef _WIN32
  // A HANDLE, which <windows.h> declares as void*; spelled so to keep that header out of here.
  using Native = void*;
  // INVALID_HANDLE_VALUE: what CreateFileW returns when it fails.
  static Native invalid() noexcept;
#else
  using Native = int;
  // What open(2) returns when it fails.
  static constexpr Native invalid() noexcept { return -1; }
#endif

  FileHandle() noexcept = default;
  // Takes ownership of `native`, which may be invalid() (a failed open), leaving the handle empty.
  explicit FileHandle(Native native) noexcept : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  [[nodiscard]] Native native() const noexcept { return native_; }
  explicit operator bool() const noexcept { return native_ != invalid(); }

  // Gives the file up without closing it; the handle is empty afterwards.
  [[nodiscard]] Native release() noexcept { return std::exchange(native_, invalid()); }
  // Closes the file held, if any, and takes `native` instead. A failed close goes unreported:
  // this is for files being abandoned. Use close() where the outcome matters.
  void reset(Native native = invalid()) noexcept;
  // Closes the file now and returns the close's failure (the system's error code), which for a
  // written file may be the first report of a failed write. The handle is empty afterwards
  // either way; an empty handle closes without failure.
  [[nodiscard]] std::error_code close() noexcept;
  // Forces the file's data and metadata to stable storage (fsync(2), FlushFileBuffers); the
  // handle must be open, for writing on Windows.
  [[nodiscard]] std::error_code flush() const noexcept;

 private:
  Native native_ = invalid();
};

}  // namespace platform
