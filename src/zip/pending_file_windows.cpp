// The pending file on Windows: CreateFileW with CREATE_NEW, WriteFile, and a rename that
// replaces the target to put it in place. Windows has no POSIX permission bits to carry over;
// the read-only attribute of the replaced file is kept.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/platform.hpp"
#include "zip/pending_file.hpp"

namespace zip {

namespace {

constexpr int NAME_ATTEMPTS = 100;

}  // namespace

PendingFile::PendingFile(const std::filesystem::path& directory, std::uint64_t token,
                         std::string subject)
    : subject_(std::move(subject)) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // Kept in the form Windows takes at any length.
    path_ = platform::extended_length_path(
        pending_path(directory, token + static_cast<std::uint64_t>(attempt)));
    const HANDLE handle = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_.reset(handle);
      pending_ = true;
      return;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  platform::throw_path_error(platform::last_error(), subject_);
}

void PendingFile::write(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.native(), bytes.data(), chunk, &written, nullptr)) {
      platform::throw_path_error(platform::last_error(), subject_);
    }
    bytes = bytes.subspan(written);
  }
}

void PendingFile::commit(const std::filesystem::path& target,
                         std::optional<std::filesystem::perms> keep) {
  if (const std::error_code error = file_.close()) {
    platform::throw_path_error(error, platform::to_utf8(target));
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (keep && (*keep & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    attributes = FILE_ATTRIBUTE_READONLY;
  }
  // A read-only target refuses to be replaced; clear it first, as overwriting in place would.
  // The rename waits a moment for another program that holds the target open.
  const std::filesystem::path system_target = platform::extended_length_path(target);
  ::SetFileAttributesW(system_target.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (const std::error_code error = platform::rename_entry(path_, system_target)) {
    platform::throw_path_error(error, platform::to_utf8(target));
  }
  pending_ = false;
  ::SetFileAttributesW(system_target.c_str(), attributes);
}

void PendingFile::discard() noexcept {
  file_.reset();
  if (pending_) ::DeleteFileW(path_.c_str());
  pending_ = false;
}

}  // namespace zip
