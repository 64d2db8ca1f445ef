// The extraction's only door to the file system: what its target tree (TargetTree) sees and does,
// the pending files its members' data goes through, and its flushes. Either the file system
// itself (FileSystemStore), or a plan laid over it that writes nothing (update-check's). The
// extraction's rules (the root's boundary, links, refusals, the order of the members) are written
// once, against this interface, and so hold alike for both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_handle.hpp"
#include "zip/pending_file.hpp"

namespace zip {

class TreeStore {
 public:
  virtual ~TreeStore() = default;

  // The entry at `path` itself, not following a link there (std::filesystem::symlink_status).
  virtual std::filesystem::file_status status(const std::filesystem::path& path,
                                              std::error_code& error) const = 0;
  // The text of the symbolic link at `path`.
  virtual std::filesystem::path read_link(const std::filesystem::path& path,
                                          std::error_code& error) const = 0;
  // `path` with every link followed and every "." and ".." gone; it must exist.
  virtual std::filesystem::path canonical(const std::filesystem::path& path,
                                          std::error_code& error) const = 0;
  // The same, where the part of `path` beyond its last existing directory is kept as it is.
  virtual std::filesystem::path weakly_canonical(const std::filesystem::path& path,
                                                 std::error_code& error) const = 0;
  // The name stored for the existing entry that `path` reaches by its short 8.3 alias
  // (Windows); nothing where it is reached by its own name, or where nothing stands there.
  virtual std::optional<std::string> aliased_name(const std::filesystem::path& path) const = 0;

  // Creates the directory `path`, whose parent exists. Gives whether it was created; `error`
  // is set when it cannot be.
  virtual bool create_directory(const std::filesystem::path& path, std::error_code& error) = 0;
  // Deletes the pending files that an extraction killed midway left in `directory`.
  virtual void remove_stale_pending_files(const std::filesystem::path& directory) = 0;
  // The bytes that may still be written on the file system of `path`, as it stands before the
  // extraction; nothing where that is not known.
  virtual std::optional<std::uint64_t> available_space(const std::filesystem::path& path) const = 0;

  // A new pending file in `directory` for a member's data, named from `token`; `subject` names
  // its target in failures (see PendingFile). Called by the worker threads at once: whatever
  // it reads must not change while the extraction runs.
  virtual std::unique_ptr<PendingData> make_pending(const std::filesystem::path& directory,
                                                    std::uint64_t token, std::string subject) = 0;
  // A new file at `target` for a member's data, written in place: `target` lies in a directory
  // that only this extraction writes, and nothing stands there (see PendingFile::InPlace).
  // Called by the worker threads at once, as make_pending() is.
  virtual std::unique_ptr<PendingData> make_in_place(const std::filesystem::path& target,
                                                     std::string subject) = 0;
  // Flushes the whole file system that holds `path` (platform::flush_file_system).
  virtual std::error_code flush_file_system(const std::filesystem::path& path) = 0;
  // Opens the file system that holds `path`, for the flushes below (platform::open_file_system).
  virtual std::error_code open_file_system(const std::filesystem::path& path,
                                           platform::FileHandle& file_system) = 0;
  // Flushes the file system opened so, reporting every writeback failure since its open.
  virtual std::error_code flush_file_system(const platform::FileHandle& file_system) = 0;
  // Flushes the entry `path` (platform::flush_entry).
  virtual std::error_code flush_entry(const std::filesystem::path& path) = 0;
};

// The file system itself.
class FileSystemStore final : public TreeStore {
 public:
  std::filesystem::file_status status(const std::filesystem::path& path,
                                      std::error_code& error) const override;
  std::filesystem::path read_link(const std::filesystem::path& path,
                                  std::error_code& error) const override;
  std::filesystem::path canonical(const std::filesystem::path& path,
                                  std::error_code& error) const override;
  std::filesystem::path weakly_canonical(const std::filesystem::path& path,
                                         std::error_code& error) const override;
  std::optional<std::string> aliased_name(const std::filesystem::path& path) const override;
  bool create_directory(const std::filesystem::path& path, std::error_code& error) override;
  void remove_stale_pending_files(const std::filesystem::path& directory) override;
  std::optional<std::uint64_t> available_space(const std::filesystem::path& path) const override;
  std::unique_ptr<PendingData> make_pending(const std::filesystem::path& directory,
                                            std::uint64_t token, std::string subject) override;
  std::unique_ptr<PendingData> make_in_place(const std::filesystem::path& target,
                                             std::string subject) override;
  std::error_code flush_file_system(const std::filesystem::path& path) override;
  std::error_code open_file_system(const std::filesystem::path& path,
                                   platform::FileHandle& file_system) override;
  std::error_code flush_file_system(const platform::FileHandle& file_system) override;
  std::error_code flush_entry(const std::filesystem::path& path) override;
};

}  // namespace zip
