// A member's data on its way to its target: written to a new file beside the target and
// renamed over it only once complete, so a failed member never leaves a partial file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace updater {

// Pending files are named ".extract-<16 lower-case hexadecimal digits>.part" on every platform.
//
// Deletes the pending files that an extraction killed midway left in `directory`: such a file
// never reaches its target, and a later extraction of the same archive would otherwise carry
// it along into the install root. Entries that cannot be listed or removed are left alone.
void remove_stale_pending_files(const std::filesystem::path& directory) noexcept;

class PendingFile {
 public:
  // Creates a new, empty file with default permissions in the directory of `target`, under a
  // hidden name derived from `token` (another is tried while the name is taken). Failures are
  // thrown as std::system_error naming `target`.
  PendingFile(const std::filesystem::path& target, std::uint64_t token);
  // Removes the file unless it was committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Appends `bytes`; failures (no space left, for instance) name the target.
  void write(std::span<const unsigned char> bytes);

  // Gives the file the permission bits `keep` (those of the file it replaces) when there are
  // any, closes it and renames it over the target.
  void commit(std::optional<std::filesystem::perms> keep);

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path path_;
  // The open file: a descriptor on POSIX, a HANDLE on Windows; NO_FILE once closed.
  static constexpr std::intptr_t NO_FILE = -1;
  std::intptr_t file_ = NO_FILE;
};

}  // namespace updater
