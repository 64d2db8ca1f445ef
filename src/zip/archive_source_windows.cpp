// The file-backed archive source on Windows: CreateFileW, GetFileSizeEx and ReadFile at an
// offset given in an OVERLAPPED structure, so reads never depend on a shared file position.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/platform.hpp"
#include "zip/archive_source.hpp"

namespace zip {

ArchiveSource ArchiveSource::open_file(const std::filesystem::path& path, std::string name) {
  ArchiveSource source;
  source.name_ = name.empty() ? platform::to_utf8(path) : std::move(name);
  const std::filesystem::path system_path = platform::extended_length_path(path);
  const DWORD attributes = ::GetFileAttributesW(system_path.c_str());
  // CreateFileW refuses a directory with a plain access error unless asked for backup semantics,
  // so the directory is told apart first. Where the attributes cannot be had, the open below
  // reports why.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    platform::throw_path_error(std::make_error_code(std::errc::is_a_directory), source.name_);
  }
  // While the file is open, others may read, rename or delete it, but not open it for writing.
  const HANDLE handle =
      ::CreateFileW(system_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    platform::throw_path_error(platform::last_error(), source.name_);
  }
  // Owned before the size is asked for, so that a throw below still releases the handle.
  source.file_ = std::make_shared<const platform::FileHandle>(handle);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) {
    platform::throw_path_error(platform::last_error(), source.name_);
  }
  source.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return source;
}

std::size_t ArchiveSource::read_file_at(std::uint64_t offset, std::span<unsigned char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED position{};
    // The offset goes in as two 32-bit halves: 5 GiB is 0x40000000 in Offset and 1 in OffsetHigh.
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFULL);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile counts in 32 bits, so a request is split into pieces of at most 1 GiB; 3 GiB takes
    // at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1U << 30));
    DWORD got = 0;
    if (!::ReadFile(file_->native(), out.data() + done, chunk, &got, &position)) {
      // Reading at or past the end with an OVERLAPPED offset fails with this code; it ends the
      // loop as a short read.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      platform::throw_path_error(platform::last_error(), name_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace zip
