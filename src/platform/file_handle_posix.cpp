// The file handle on POSIX systems: a descriptor, closed with close(2).
#include <unistd.h>

#include <cerrno>

#include "platform/file_handle.hpp"
#include "platform/platform.hpp"

namespace platform {

void FileHandle::reset(Native native) noexcept {
  const Native previous = std::exchange(native_, native);
  if (previous != invalid()) ::close(previous);
}

std::error_code FileHandle::close() noexcept {
  // Not retried on EINTR: Linux has released the descriptor by then, and a second close could
  // hit one that another thread has just opened.
  const Native native = release();
  if (native == invalid() || ::close(native) == 0) return {};
  return last_error();
}

std::error_code FileHandle::flush() const noexcept {
  int result = 0;
  do {
    result = ::fsync(native_);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? std::error_code() : last_error();
}

}  // namespace platform
