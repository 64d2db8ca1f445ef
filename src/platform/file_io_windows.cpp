// Reading by offset and pending files on Windows: CreateFileW, GetFileSizeEx, ReadFile at an
// offset given in an OVERLAPPED structure, CreateFileW with CREATE_NEW, WriteFile, and a rename
// that replaces the target. Every path goes in the form Windows takes at any length.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/platform.hpp"

namespace platform {

std::error_code open_for_reading(const std::filesystem::path& path, FileHandle& file,
                                 std::uint64_t& size) {
  const std::filesystem::path system_path = extended_length_path(path);
  const DWORD attributes = ::GetFileAttributesW(system_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  FileHandle opened(::CreateFileW(system_path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened) return last_error();
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(opened.native(), &length)) return last_error();
  file = std::move(opened);
  size = static_cast<std::uint64_t>(length.QuadPart);
  return {};
}

std::error_code read_at(const FileHandle& file, std::uint64_t offset, std::span<unsigned char> out,
                        std::size_t& done) noexcept {
  done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFULL);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1U << 30));
    DWORD got = 0;
    if (!::ReadFile(file.native(), out.data() + done, chunk, &got, &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error();
    }
    if (got == 0) break;
    done += got;
  }
  return {};
}

std::error_code create_new_file(const std::filesystem::path& path, FileHandle& file, bool hidden) {
  const HANDLE handle =
      ::CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  file.reset(handle);
  return {};
}

std::error_code write_fully(const FileHandle& file, std::span<const unsigned char> bytes) noexcept {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(file.native(), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes = bytes.subspan(written);
  }
  return {};
}

std::error_code put_in_place(const std::filesystem::path& path, FileHandle& file,
                             const std::filesystem::path& target,
                             std::optional<std::filesystem::perms> keep) {
  if (const std::error_code error = file.close()) return error;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (keep && (*keep & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    attributes = FILE_ATTRIBUTE_READONLY;
  }
  // A read-only target refuses to be replaced; clear it first, as overwriting in place would.
  // The rename waits a moment for another program that holds the target open.
  const std::filesystem::path system_target = extended_length_path(target);
  ::SetFileAttributesW(system_target.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (const std::error_code error = rename_entry(path, system_target)) return error;
  ::SetFileAttributesW(system_target.c_str(), attributes);
  return {};
}

void delete_file(const std::filesystem::path& path) noexcept {
  try {
    ::DeleteFileW(extended_length_path(path).c_str());
  } catch (...) {
    // No memory for the path's long form: the file stays, as where the deletion fails.
  }
}

}  // namespace platform
