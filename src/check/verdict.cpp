#include "check/verdict.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "updater/installed_update.hpp"
#include "updater/merge.hpp"
#include "updater/merge_journal.hpp"
#include "updater/update_signature.hpp"
#include "updater/updater_run.hpp"
#include "zip/extract.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

Verdict failed(const zip::Failure& failure, const UpdaterPaths& paths) {
  Verdict verdict;
  verdict.reason = failure.reason();
  verdict.member = failure.member();
  if (zip::is_damage(failure.reason())) {
    verdict.outcome = Outcome::bad_archive;
    verdict.log_line =
        std::string(updater::UNPACK_FAILED) + std::string(updater::BAD_ZIP_FILE) + paths.update_zip;
  } else {
    verdict.outcome = Outcome::failure;
    verdict.log_line = std::string(updater::UNPACK_FAILED) + failure.what();
  }
  return verdict;
}

Verdict outcome_line(Outcome outcome, std::string line) {
  Verdict verdict;
  verdict.outcome = outcome;
  verdict.log_line = std::move(line);
  return verdict;
}

Verdict failed_with(const std::string& text) {
  return outcome_line(Outcome::failure, std::string(updater::UNPACK_FAILED) + text);
}

// The merge's view of the planned tree: the install root and the update folder as the
// extraction leaves them.
class PlannedMergeView final : public updater::MergeView {
 public:
  explicit PlannedMergeView(const PlannedTree& tree) : tree_(tree) {}

  std::optional<std::string> aliased_name(const fs::path& path) const override {
    return tree_.store().aliased_name(path);
  }
  bool same_entry(const fs::path& a, const fs::path& b) const override {
    const fs::path first = resolved(a);
    return tree_.kind(first) != EntryKind::none && first == resolved(b);
  }
  bool is_link_to_directory(const fs::path& path) const override {
    const fs::path entry = resolved_parent(path);
    return tree_.kind(entry) == EntryKind::link && tree_.is_directory(entry);
  }

 private:
  fs::path resolved(const fs::path& path) const { return tree_.follow(resolved_parent(path)); }
  fs::path resolved_parent(const fs::path& path) const {
    std::error_code ignored;
    return tree_.store().weakly_canonical(path.parent_path(), ignored) / path.filename();
  }

  const PlannedTree& tree_;
};

// The update folder's entries that the merge refuses before it replaces anything of theirs.
std::optional<Verdict> merge_refusal(const PlannedTree& tree, const std::string& folder_name) {
  const fs::path folder = tree.root() / platform::to_fs_path(folder_name);
  const fs::path resolved_folder =
      tree.follow(tree.resolved_root() / platform::to_fs_path(folder_name));
  std::vector<fs::path> names;
  for (const std::string& name : tree.list(resolved_folder)) {
    names.push_back(platform::to_fs_path(name));
  }
  if (auto refusal =
          updater::merge_refusal(folder, tree.root(), std::move(names), PlannedMergeView(tree))) {
    return failed_with(*refusal);
  }
  return std::nullopt;
}

// The names that the interrupted merge's journal records; none where it cannot be read (a
// failure of the file system, out of sight here).
std::unordered_set<fs::path::string_type> journaled_names(const fs::path& work_dir) {
  std::unordered_set<fs::path::string_type> names;
  try {
    for (const fs::path& name : updater::read_journal(work_dir)) names.insert(name.native());
  } catch (const std::system_error&) {
  }
  return names;
}

// What the updater does first: it settles the work directory that an interrupted run left, each
// old entry that the journal names put back where no entry of its name stands, the rest deleted,
// a link among them deleted itself. (Old entries still held by a running program stay; none is
// assumed.)
void plan_recovery(PlannedTree& tree) {
  const fs::path work_dir = tree.root() / platform::to_fs_path(updater::MERGE_WORK_DIR);
  const fs::path resolved_work_dir =
      tree.resolved_root() / platform::to_fs_path(updater::MERGE_WORK_DIR);
  const EntryKind work = tree.kind(resolved_work_dir);
  if (work == EntryKind::none) return;
  const fs::path replaced = platform::to_fs_path(updater::MERGE_REPLACED_DIR);
  if (work == EntryKind::directory &&
      tree.kind(resolved_work_dir / replaced) == EntryKind::directory) {
    const auto journaled = journaled_names(resolved_work_dir);
    for (const std::string& name : tree.list(resolved_work_dir / replaced)) {
      const fs::path entry = platform::to_fs_path(name);
      if (journaled.contains(entry.native()) &&
          tree.kind(tree.resolved_root() / entry) == EntryKind::none) {
        tree.store().move_entry(work_dir / replaced / entry, tree.root() / entry);
      }
    }
  }
  tree.store().remove_tree(work_dir);
}

// The updater's lock, taken before anything else: a directory holding entries at its path fails
// the run. A link, an empty directory or a file others can open is replaced.
std::optional<std::string> lock_refusal(const PlannedTree& tree, const UpdaterPaths& paths) {
  const fs::path lock = tree.resolved_root() / platform::to_fs_path(updater::LOCK_FILE_NAME);
  if (tree.kind(lock) != EntryKind::directory || tree.list(lock).empty()) return std::nullopt;
  return updater::lock_directory_refusal(
      platform::join_path(paths.root_dir, updater::LOCK_FILE_NAME));
}

void plan_event_log(PlannedTree& tree) {
  const fs::path logs = tree.root() / platform::to_fs_path(updater::LOG_DIRECTORY);
  if (!tree.is_directory(tree.resolved_root() / platform::to_fs_path(updater::LOG_DIRECTORY))) {
    return;
  }
  try {
    tree.store().write_file(logs / platform::to_fs_path(updater::EVENT_LOG_NAME));
  } catch (const std::system_error&) {
    // A log that cannot be written changes nothing of the run.
  }
}

// The entry `name` of the install root after the merge of `folder`, by resolved path: the update
// folder's, where it holds one, which replaces the root's whole.
fs::path after_merge(const PlannedTree& tree, const std::string& folder, std::string_view name) {
  const fs::path resolved_folder = tree.follow(tree.resolved_root() / platform::to_fs_path(folder));
  const fs::path in_folder = resolved_folder / platform::to_fs_path(name);
  if (tree.kind(in_folder) != EntryKind::none) return in_folder;
  return tree.resolved_root() / platform::to_fs_path(name);
}

// What follows the success line: a signed update's timestamp recorded (`records_timestamp`) and
// the marker written, both into the marker's directory under the working directory (the install
// root), then the game started from the install root.
void predict_after_merge(const PlannedTree& tree, const UpdaterPaths& paths,
                         const std::string& folder, bool records_timestamp, Verdict& verdict) {
  const fs::path markers = after_merge(tree, folder, updater::MARKER_DIRECTORY);
  const fs::path marker_target = tree.follow(markers);
  if (tree.kind(markers) == EntryKind::link && tree.kind(marker_target) == EntryKind::none) {
    // A link that leads nowhere: the directory is missing, and cannot be made in its place.
    verdict = failed_with(std::string(updater::MARKER_DIRECTORY) + ": " +
                          std::make_error_code(std::errc::file_exists).message());
    verdict.outcome = Outcome::fails_after_install;
    return;  // the run ends there: no game is started
  }
  if (records_timestamp && tree.kind(marker_target) != EntryKind::none &&
      tree.kind(marker_target) != EntryKind::directory) {
    // Unlike the marker, the record is no notice: the run stops, keeping the archive.
    verdict = failed_with(updater::update_timestamp_path() + ": " +
                          std::make_error_code(std::errc::not_a_directory).message());
    verdict.outcome = Outcome::fails_after_install;
    return;
  }
  if (tree.kind(marker_target) != EntryKind::none &&
      tree.kind(marker_target) != EntryKind::directory) {
    // The library logs that it cannot write the marker, and the run goes on.
    verdict.later_errors.push_back(
        "Error writing to file: " +
        platform::join_path(updater::MARKER_DIRECTORY, updater::MARKER_NAME) + ": " +
        std::make_error_code(std::errc::not_a_directory).message());
  }
  const fs::path game = tree.follow(after_merge(tree, folder, updater::GAME_EXECUTABLE));
  const std::string game_path = platform::join_path(paths.root_dir, updater::GAME_EXECUTABLE);
  if (tree.kind(game) == EntryKind::none) {
    verdict.later_errors.push_back("Executable not found: " + game_path);
  } else if (tree.kind(game) == EntryKind::directory &&
             platform::host_os != platform::Os::windows) {
    // The system refuses to run a directory. (Windows and Wine word it differently, and a file
    // that is no program fails too: neither can be told here.)
    verdict.later_errors.push_back("Failed to launch " + std::string(updater::GAME_EXECUTABLE) +
                                   ": " + game_path + ": " +
                                   std::make_error_code(std::errc::permission_denied).message());
  }
}

// The end of the run where the updater merges `folder`.
Verdict merge_verdict(const PlannedTree& tree, const UpdaterPaths& paths, const std::string& folder,
                      bool records_timestamp) {
  if (std::optional<Verdict> refusal = merge_refusal(tree, folder)) return std::move(*refusal);
  Verdict verdict = outcome_line(Outcome::installs, std::string(updater::INSTALLED_LINE));
  if (paths.real_root) predict_after_merge(tree, paths, folder, records_timestamp, verdict);
  return verdict;
}

// Among the install root's directories now, in listing order, and those the extraction adds,
// the update folders that the archive writes into.
UpdateFolderChoice folder_choice(const PlannedTree& tree, std::span<const std::string> written) {
  std::vector<std::string> existing;
  for (const std::string& name : tree.list(tree.resolved_root())) {
    const fs::path path = tree.resolved_root() / platform::to_fs_path(name);
    if (tree.is_directory(path) && tree.stood_before(path)) existing.push_back(name);
  }
  return choose_update_folder(existing, written);
}

}  // namespace

std::string_view outcome_id(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::installs:
      return "installs";
    case Outcome::no_update_folder:
      return "no_update_folder";
    case Outcome::bad_archive:
      return "bad_archive";
    case Outcome::failure:
      return "failure";
    case Outcome::fails_after_install:
      return "fails_after_install";
  }
  return "failure";
}

std::string_view signature_status_id(SignatureReport::Status status) noexcept {
  switch (status) {
    case SignatureReport::Status::verified:
      return "verified";
    case SignatureReport::Status::missing:
      return "missing";
    case SignatureReport::Status::bad:
      return "bad";
  }
  return "bad";
}

namespace {

// The report of a signature that failed.
SignatureReport refused(SignatureReport report, const updater::SignatureFailure& failure) {
  report.status =
      failure.missing() ? SignatureReport::Status::missing : SignatureReport::Status::bad;
  report.reason = failure.reason();
  return report;
}

// Whether the updater records the signing time of the update it installs.
bool records_timestamp(const std::optional<SignatureReport>& report) {
  return report && report->status == SignatureReport::Status::verified && report->timestamp &&
         report->timestamp != report->installed_timestamp;
}

// The updater's check of the signing time against the record, which it reads under its working
// directory: the install root, from which a launcher starts it. Without an install root, the
// record is not known. Throws the updater's failure.
void check_timestamp(const signature::Signature& signature, const UpdaterPaths& paths,
                     SignatureReport& report) {
  report.timestamp_checked = true;
  report.timestamp = signature::comment_timestamp(signature.trusted_comment);
  if (!paths.real_root) return;
  const std::string record = updater::update_timestamp_path();
  report.installed_timestamp = updater::read_update_timestamp(
      platform::to_fs_path(paths.root_dir) / platform::to_fs_path(record), record);
  if (std::optional<std::string> refusal =
          updater::rollback_refusal(report.timestamp, report.installed_timestamp)) {
    throw updater::SignatureFailure(report.file, std::move(*refusal));
  }
}

// The extraction's dry run with `options`, then the choice of the update folder and its merge,
// into `prediction`.
void predict_install(const fs::path& archive, const UpdaterPaths& paths, PlannedTree& tree,
                     const zip::ExtractOptions& options, Prediction& prediction) {
  try {
    zip::extract_archive(archive, tree.root(), options);
  } catch (const updater::SignatureFailure& failure) {
    prediction.signature = refused(*prediction.signature, failure);
    prediction.verdict = failed_with(failure.what());
    return;
  } catch (const zip::Failure& failure) {
    prediction.verdict = failed(failure, paths);
    return;
  } catch (const std::runtime_error& refusal) {
    prediction.verdict = failed_with(refusal.what());
    return;
  }
  prediction.extracted = true;
  prediction.folder = folder_choice(tree, prediction.written);
  if (!prediction.folder.found()) {
    prediction.verdict =
        outcome_line(Outcome::no_update_folder, std::string(updater::NO_UPDATE_FOLDER_LINE));
    return;
  }
  const bool records = records_timestamp(prediction.signature);
  prediction.verdict = merge_verdict(tree, paths, prediction.folder.chosen(), records);
  if (!prediction.folder.certain()) {
    for (const std::string& folder : prediction.folder.candidates) {
      const Verdict verdict = merge_verdict(tree, paths, folder, records);
      prediction.verdict.depends_on_listing.push_back({folder, verdict.outcome, verdict.log_line});
    }
    const bool all_alike = std::ranges::all_of(
        prediction.verdict.depends_on_listing, [&](const Verdict::Alternative& alternative) {
          return alternative.outcome == prediction.verdict.outcome &&
                 alternative.log_line == prediction.verdict.log_line;
        });
    if (all_alike) prediction.verdict.depends_on_listing.clear();
  }
}

}  // namespace

Prediction predict(const fs::path& archive, const UpdaterPaths& paths, PlannedTree& tree,
                   const Progress& progress, const std::optional<signature::PublicKey>& key) {
  Prediction prediction;
  zip::ExtractOptions options;
  options.plan = &tree.store();
  options.archive_name = paths.update_zip;
  options.progress = progress;
  options.members = &prediction.members;
  // The updater logs its first lines before it extracts: its event log is a file by then, where
  // the logs directory stands in the working directory, the install root.
  // It takes the lock, then settles what an interrupted merge left.
  std::optional<std::string> stopped_at;
  if (paths.real_root) {
    plan_event_log(tree);
    stopped_at = lock_refusal(tree, paths);
    if (!stopped_at) plan_recovery(tree);
  }
  // Before it places the first member, the updater deletes what an earlier run left of the
  // update folders that the archive writes into.
  options.before_writing = [&](std::span<const zip::ArchiveMember> members,
                               std::span<const fs::path> directories) {
    if (auto refusal = updater::reserved_member_refusal(tree.root(), members)) {
      throw std::runtime_error(std::move(*refusal));
    }
    for (const fs::path& directory : directories) {
      prediction.written.push_back(platform::to_utf8(directory));
    }
  };
  options.freed_before_placing = [&] {
    std::vector<fs::path> written;
    for (const std::string& name : prediction.written)
      written.push_back(platform::to_fs_path(name));
    return updater::update_folder_bytes(tree.root(), written);
  };
  options.before_placing = [&] {
    for (const std::string& name : prediction.written) {
      if (updater::is_update_folder_name(name)) {
        tree.store().remove_tree(tree.root() / platform::to_fs_path(name));
      }
    }
  };
  // The updater reads the signature file before it opens the archive, and checks the archive's
  // hash while it extracts. Where it stops at the lock or the signature file, the archive is
  // still read, for the rest of the report; the verdict is the first stop's.
  if (key) {
    SignatureReport report;
    report.file = updater::signature_path(paths.update_zip);
    report.key_id = signature::key_id_text(key->id);
    fs::path file = archive;
    file += platform::to_fs_path(signature::SIGNATURE_SUFFIX);
    try {
      signature::Signature signature = updater::read_signature(*key, file, report.file);
      report.trusted_comment = signature.trusted_comment;
      // Whatever else fails, the extraction throws the check's failure where there is one.
      report.status = SignatureReport::Status::verified;
      check_timestamp(signature, paths, report);
      options.check_archive = updater::signature_check(*key, std::move(signature), report.file);
    } catch (const updater::SignatureFailure& failure) {
      report = refused(report, failure);
      if (!stopped_at) stopped_at = failure.what();
    } catch (const std::runtime_error& failure) {
      // The record cannot be read: the signature itself passed.
      if (!stopped_at) stopped_at = failure.what();
    }
    prediction.signature = report;
  }
  predict_install(archive, paths, tree, options, prediction);
  if (stopped_at) prediction.verdict = failed_with(*stopped_at);
  return prediction;
}

}  // namespace check
