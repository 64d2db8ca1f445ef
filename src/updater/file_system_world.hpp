// The updater's own world: the file system, its logs and the game's start (install_world.hpp).
#pragma once

#include <filesystem>

#include "platform/file_handle.hpp"
#include "updater/install_world.hpp"
#include "zip/tree_store.hpp"

namespace updater {

// The bytes of the regular files under the directory `path`, not following a link there or
// below; nothing where it is no directory. An entry that cannot be read counts as nothing.
std::uint64_t regular_file_bytes(const std::filesystem::path& path);

class FileSystemWorld final : public InstallWorld {
 public:
  // The world of a run into `root`, whose archive lies at `archive`.
  FileSystemWorld(std::filesystem::path root, std::filesystem::path archive);

  void note_event(std::string_view line) override;
  void note_error(std::string_view line) override;

  bool archive_waits() override;
  // The lock stays taken while this world lives. The lock file stays in the install root:
  // deleting it would let a run that opened it just before lock a file that no longer has a
  // name, beside one that locks a new one.
  bool lock_install_root(const std::filesystem::path& lock) override;
  void recover_interrupted_merge() override;
  std::optional<std::uint64_t> installed_timestamp() override;

  zip::TreeStore& store() override { return store_; }
  void remove_tree(const std::filesystem::path& path) override;
  std::uint64_t bytes_under(const std::filesystem::path& path) override;

  std::vector<std::string> list_root_directories() override;
  void merge_update_folder(const std::filesystem::path& folder) override;
  void remove_entry(const std::filesystem::path& path) override;
  void record_update_timestamp(std::uint64_t timestamp) override;
  bool names_archive(const std::filesystem::path& path, const zip::ArchiveSource& source) override;
  std::error_code remove_file(const std::filesystem::path& path) override;

  bool exists(const std::filesystem::path& path) override;
  bool create_directories(const std::filesystem::path& path) override;
  void write_update_marker() override;

  void start_program(const std::filesystem::path& program,
                     const std::filesystem::path& directory) override;
  void pause_seconds(unsigned seconds) override;

 private:
  std::filesystem::path root_;
  std::filesystem::path archive_;
  zip::FileSystemStore store_;
  platform::FileHandle lock_;
};

}  // namespace updater
