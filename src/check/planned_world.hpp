// The updater's world as update-check plans it (updater::InstallWorld): the install root as a
// plan (PlannedTree) that the run's steps change without writing anything, and the log lines the
// run would write. The run itself, every decision of it, is the updater's (install_run.hpp).
//
// What the plan cannot see: permissions, other programs (one holding the lock, say), the free
// space each file takes as the extraction goes, and the file system's own failures. Where no real
// install root is given, everything the run does under its working directory (the logs, the
// marker, the record of the installed update) and the game's start are taken to succeed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "check/planned_tree.hpp"
#include "updater/install_world.hpp"

namespace check {

// The paths as the updater's texts name them: its install root and its update.zip there.
struct UpdaterPaths {
  std::string root_dir;
  std::string update_zip;
  // Whether root_dir is a real install root, from which the updater is run; else a stand-in.
  bool real_root = false;
};

struct LogLine {
  bool error = false;
  std::string text;
  // Whether it reaches its log file; where it does not, what the updater writes on standard
  // error in its place (nothing where the helper library logs the failure itself).
  bool logged = true;
  std::string told_instead;
};

class PlannedWorld final : public updater::InstallWorld {
 public:
  struct Options {
    // The lock taken whatever stands at its path: for the rest of a report once the run stopped.
    bool lock_free = false;
    // The update folder that the listing gives first, where there are several to choose from.
    std::optional<std::string> first_folder;
  };

  // The world of a run into `tree`, whose archive is read from `archive`.
  PlannedWorld(PlannedTree& tree, UpdaterPaths paths, std::filesystem::path archive,
               Options options);

  // Every line the run logged, in order.
  const std::vector<LogLine>& lines() const noexcept { return lines_; }
  // The updater's own leftovers of an earlier run that this run removed, as paths relative to
  // the install root with forward slashes: an interrupted merge's work folder, and the pending
  // files of a killed extraction.
  std::vector<std::string> removed_leftovers() const;

  void note_event(std::string_view line) override;
  void note_error(std::string_view line) override;

  bool archive_waits() override;
  bool lock_install_root(const std::filesystem::path& lock) override;
  void recover_interrupted_merge() override;
  std::optional<std::uint64_t> installed_timestamp() override;

  zip::TreeStore& store() override { return tree_.store(); }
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
  // A file of the working directory that cannot be opened, and why.
  struct WriteFailure {
    std::string path;  // as the failure's text names it
    std::errc error;
    // "<path>: <the error's text>", as the platform layer throws it.
    std::string text() const;
  };

  // The log file `name` in the logs directory, made in the plan where that directory stands.
  void plan_log_file(std::string_view name, bool& made);
  // Why a file `name` under the working directory's directory `directory` cannot be written at
  // this point of the run, as the failure of opening it; nothing where it can, or where the plan
  // cannot tell (no real root, permissions).
  std::optional<std::errc> write_failure(std::string_view directory, std::string_view name) const;
  // The line `text` appended to its log as the helper library appends it: gives the failure
  // where it cannot be.
  std::optional<WriteFailure> append(bool error, std::string_view text);
  // The entry (a resolved path, a link there not followed) that the working directory's or the
  // install root's `path` names once the update folder is merged; nothing where there is no real
  // root.
  std::optional<std::filesystem::path> entry_after_merge(const std::filesystem::path& path) const;
  // The kind of entry it leads to, with links followed.
  std::optional<EntryKind> kind_after_merge(const std::filesystem::path& path) const;

  PlannedTree& tree_;
  UpdaterPaths paths_;
  std::filesystem::path archive_;
  Options options_;
  std::vector<LogLine> lines_;
  bool work_dir_removed_ = false;
  // How many stale pending files the plan held deleted before this run.
  std::size_t pending_removed_before_;
  bool event_log_made_ = false;
  bool error_log_made_ = false;
  // The update folder merged, by name.
  std::optional<std::string> merged_folder_;
  // The directories the run made after the merge (the record's, the marker's), as resolved
  // entries: one made by absolute path is there for the working directory's name too.
  std::vector<std::filesystem::path> made_directories_;
};

}  // namespace check
