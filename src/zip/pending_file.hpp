// A member's data on its way to its target: written to a new file beside the target and
// renamed over it only once complete, so a failed member never leaves a partial file.
//
// A new file in a directory that the extraction itself created, where nothing stood before, may
// be written under the target's own name instead and is deleted again when its member fails:
// there is nothing to protect there, and the rename cost as much as writing a small file. Only
// a killed run leaves such a file partly written, inside the new directory, where an
// extraction of the same archive writes it anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/file_handle.hpp"

namespace zip {

// Pending files are named ".extract-<16 lower-case hexadecimal digits>.part" on every platform.
//
// Deletes the pending files that an extraction killed midway left in `directory`: such a file
// never reaches its target, and a later extraction of the same archive would otherwise carry
// it along into the root. Entries that cannot be listed or removed are left alone.
void remove_stale_pending_files(const std::filesystem::path& directory) noexcept;

class PendingFile {
 public:
  // Creates a new, empty file with default permissions in the directory of `target`, under a
  // hidden name derived from `token` (another is tried while the name is taken). Failures are
  // thrown as std::system_error naming `target`. With `in_place`, where the platform allows,
  // the file is created as `target` itself unless something stands there already.
  PendingFile(const std::filesystem::path& target, std::uint64_t token, bool in_place = false);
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
  // The pending file's name in `directory` for `token`, the same on every platform.
  static std::filesystem::path pending_path(const std::filesystem::path& directory,
                                            std::uint64_t token);
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path path_;
  // The open file; empty once closed.
  platform::FileHandle file_;
  bool in_place_ = false;  // the file is the target itself
};

}  // namespace zip
