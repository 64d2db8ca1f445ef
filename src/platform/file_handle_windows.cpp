// The file handle on Windows: a HANDLE, closed with CloseHandle.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <type_traits>

#include "platform/file_handle.hpp"
#include "platform/platform.hpp"

namespace platform {

// Stops the build should HANDLE not be the void* that the header spells out.
static_assert(std::is_same_v<FileHandle::Native, HANDLE>);

FileHandle::Native FileHandle::invalid() noexcept {
  return INVALID_HANDLE_VALUE;
}

// In a self-move, release() has already emptied native_, so nothing is closed here and the handle
// is put back.
void FileHandle::reset(Native native) noexcept {
  const Native previous = std::exchange(native_, native);
  if (previous != invalid()) ::CloseHandle(previous);
}

// Released before closing, so that the destructor does not close it again even where CloseHandle
// fails.
std::error_code FileHandle::close() noexcept {
  const Native native = release();
  if (native == invalid() || ::CloseHandle(native)) return {};
  return last_error();
}

std::error_code FileHandle::flush() const noexcept {
  return ::FlushFileBuffers(native_) ? std::error_code() : last_error();
}

}  // namespace platform
