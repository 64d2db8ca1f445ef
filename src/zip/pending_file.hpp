// A member's data on its way to its target: written to a new, hidden file (the pending file) and
// renamed over the target only once the data is complete and checked, so that no target ever
// holds part of a member's data, not even after a kill. The extraction keeps its pending files
// in its root, where they can be written before the target's directory exists; only where the
// target lies on another file system does its pending file go beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/file_handle.hpp"
#include "zip/flush.hpp"

namespace zip {

// Pending files are named ".extract-<16 lower-case hexadecimal digits>.part" on every platform.
bool is_pending_file_name(const std::filesystem::path::string_type& name);

// The length of that name.
inline constexpr std::size_t PENDING_FILE_NAME_LENGTH = 30;
//
// Deletes the pending files that an extraction killed midway left in `directory`: such a file
// never reaches its target, and a later extraction of the same archive would otherwise carry
// it along into the root. Entries that cannot be listed or removed are left alone.
void remove_stale_pending_files(const std::filesystem::path& directory) noexcept;

// A member's data on its way to its target, as the extraction's store (tree_store.hpp) keeps it:
// a pending file on disk, or in a dry run, nothing but the checks of its name.
class PendingData {
 public:
  virtual ~PendingData() = default;
  // Appends `bytes`; failures (no space left, for instance) name the subject.
  virtual void write(std::span<const unsigned char> bytes) = 0;
  // Forces the data written to stable storage, whether the file is still open or closed
  // already. Failures name the subject.
  virtual void flush() = 0;
  // What the thread that wrote the data does for `flush` once all is written, while the file
  // is open: Flush::each_file flushes it; the other flushes leave it to the extraction's end.
  virtual void finish_writing(Flush flush) = 0;
  // Closes the file once all is written, reporting a failed write that only the close reveals.
  // Done by commit() when not before; the thread that wrote the data calls it to spare the one
  // that commits.
  virtual void close() = 0;
  // Gives the file the permission bits `keep` (those of the file it replaces) when there are
  // any, closes it and renames it over `target`, in the same file system. Failures name
  // `target`; the file is then still pending and removed with this object.
  virtual void commit(const std::filesystem::path& target,
                      std::optional<std::filesystem::perms> keep) = 0;
};

class PendingFile final : public PendingData {
 public:
  // Marks the constructor of a file written in place.
  struct InPlace {};

  // Creates a new, empty file with default permissions in `directory`, under a hidden name
  // derived from `token` (another is tried while the name is taken). Failures here and in
  // write() and close() are thrown as std::system_error naming `subject`: the target's path
  // where it is known, as UTF-8 text.
  PendingFile(const std::filesystem::path& directory, std::uint64_t token, std::string subject);
  // A new file at `target` itself, created exclusively (never one that stands there), for a
  // member written straight to its name in a directory that only this extraction writes, and
  // that nothing reads before the extraction ends. commit() accepts it there and renames
  // nothing; until then it is removed with this object, as a pending file is.
  PendingFile(const std::filesystem::path& target, std::string subject, InPlace);
  // Removes the file unless it was committed.
  ~PendingFile() override;
  PendingFile(PendingFile&& other) noexcept;
  // Removes this object's file unless committed, then takes over `other`'s.
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void write(std::span<const unsigned char> bytes) override;
  void flush() override;
  void finish_writing(Flush flush) override;
  void close() override;
  void commit(const std::filesystem::path& target,
              std::optional<std::filesystem::perms> keep) override;

 private:
  // The pending file's name in `directory` for `token`, the same on every platform.
  static std::filesystem::path pending_path(const std::filesystem::path& directory,
                                            std::uint64_t token);
  void discard() noexcept;

  std::string subject_;
  std::filesystem::path path_;
  // The open file; empty once closed.
  platform::FileHandle file_;
  bool pending_ = false;   // the file exists under path_
  bool in_place_ = false;  // path_ is the target
};

}  // namespace zip
