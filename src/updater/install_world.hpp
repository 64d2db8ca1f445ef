// What one run of the updater does to the world it runs in, step by step, with no decision of
// its own: the decisions are the run's (install_run.hpp), written once. Two worlds implement it:
// the file system (FileSystemWorld, the updater itself) and a plan of the install root that
// writes nothing (update-check's), so that the prediction is the run itself.
//
// Paths are absolute under the install root, except those of the working directory's files
// (the logs, the marker and the record of the installed update), which are relative to it: the
// updater never changes its working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zip/archive_source.hpp"
#include "zip/tree_store.hpp"

namespace updater {

class InstallWorld {
 public:
  virtual ~InstallWorld() = default;

  // ---- the logs ----
  virtual void note_event(std::string_view line) = 0;
  virtual void note_error(std::string_view line) = 0;

  // ---- before the extraction ----

  // Whether the archive waits at its path (following a link there).
  virtual bool archive_waits() = 0;
  // Locks the install root for the rest of the run at the lock file `lock`. False where another
  // run holds it; throws std::system_error (directory_not_empty) where a directory holding
  // entries stands there.
  virtual bool lock_install_root(const std::filesystem::path& lock) = 0;
  // Settles what an interrupted merge left in the install root (see merge.hpp).
  virtual void recover_interrupted_merge() = 0;
  // The timestamp recorded by the last signed update installed; nothing where there is none.
  // Throws where the record cannot be read.
  virtual std::optional<std::uint64_t> installed_timestamp() = 0;

  // ---- the extraction ----

  // What the extraction writes through.
  virtual zip::TreeStore& store() = 0;
  // `path` deleted with everything in it; a link deleted, not followed. Throws.
  virtual void remove_tree(const std::filesystem::path& path) = 0;
  // The bytes of the regular files under the directory `path` (not following a link there);
  // nothing where it is no directory.
  virtual std::uint64_t bytes_under(const std::filesystem::path& path) = 0;

  // ---- the merge ----

  // The names of the install root's directories (following links), in the order the file
  // system lists them.
  virtual std::vector<std::string> list_root_directories() = 0;
  // Merges `folder` into the install root (merge_update_folder()). Throws its refusal or failure.
  virtual void merge_update_folder(const std::filesystem::path& folder) = 0;
  // Deletes a file or an empty directory. Throws.
  virtual void remove_entry(const std::filesystem::path& path) = 0;
  // Records the signing time of the update installed (record_update_timestamp()). Throws.
  virtual void record_update_timestamp(std::uint64_t timestamp) = 0;
  // Whether `path` still names the archive that `source` reads.
  virtual bool names_archive(const std::filesystem::path& path,
                             const zip::ArchiveSource& source) = 0;
  // Deletes the file `path`; the failure is given back.
  virtual std::error_code remove_file(const std::filesystem::path& path) = 0;

  // ---- the working directory's marker ----

  // Whether `path` exists, following a link there.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Makes the directory `path` and those above it; gives whether it made one. Throws.
  virtual bool create_directories(const std::filesystem::path& path) = 0;
  // Writes the recently-updated marker through the helper library, which logs its own failure.
  virtual void write_update_marker() = 0;

  // ---- the game ----

  // Makes `program` executable and starts it in `directory`. Throws.
  virtual void start_program(const std::filesystem::path& program,
                             const std::filesystem::path& directory) = 0;
  virtual void pause_seconds(unsigned seconds) = 0;
};

}  // namespace updater
