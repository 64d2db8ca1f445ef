#include "check/verdict.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "updater/contract.hpp"
#include "updater/install_run.hpp"

namespace check {

namespace fs = std::filesystem;

namespace {

Outcome outcome_of(updater::InstallEnd end) {
  switch (end) {
    case updater::InstallEnd::installed:
      return Outcome::installs;
    case updater::InstallEnd::no_update_folder:
      return Outcome::no_update_folder;
    case updater::InstallEnd::bad_archive:
      return Outcome::bad_archive;
    case updater::InstallEnd::failed_after_merge:
      return Outcome::fails_after_install;
    case updater::InstallEnd::no_archive:
    case updater::InstallEnd::failed:
      return Outcome::failure;
  }
  return Outcome::failure;
}

// One run of the updater over the plan `tree`.
struct PlannedRun {
  updater::InstallResult result;
  updater::RunRecord record;
  std::vector<LogLine> lines;
  std::vector<std::string> removed_leftovers;
};

PlannedRun run_over(PlannedTree& tree, const fs::path& archive, const UpdaterPaths& paths,
                    const updater::RunOptions& options, PlannedWorld::Options world_options) {
  PlannedRun run;
  PlannedWorld world(tree, paths, archive, std::move(world_options));
  updater::run_updater(world, updater::Constants{paths.root_dir, paths.update_zip}, archive,
                       options, &run.result, &run.record);
  run.lines = world.lines();
  run.removed_leftovers = world.removed_leftovers();
  return run;
}

// The error lines logged after the success line that leave the exit status 0.
std::vector<std::string> later_errors(const PlannedRun& run) {
  std::vector<std::string> errors;
  if (!run.result.installed()) return errors;
  const auto installed = std::ranges::find_if(run.lines, [](const LogLine& line) {
    return !line.error && line.text == updater::INSTALLED_LINE;
  });
  for (auto line = installed; line != run.lines.end(); ++line) {
    if (line->error && line->logged) errors.push_back(line->text);
  }
  return errors;
}

// What the run tells on standard error in place of its log lines.
std::vector<std::string> unlogged(const PlannedRun& run) {
  std::vector<std::string> told;
  for (const LogLine& line : run.lines) {
    if (!line.told_instead.empty()) told.push_back(line.told_instead);
  }
  return told;
}

Verdict verdict_of(const PlannedRun& run) {
  Verdict verdict;
  verdict.outcome = outcome_of(run.result.end);
  verdict.log_line = run.result.line;
  verdict.reason = run.result.reason;
  verdict.member = run.result.member;
  verdict.later_errors = later_errors(run);
  verdict.unlogged = unlogged(run);
  verdict.removed_leftovers = run.removed_leftovers;
  return verdict;
}

SignatureReport signature_report(const updater::RunRecord& record, const signature::PublicKey& key,
                                 const UpdaterPaths& paths) {
  SignatureReport report;
  report.file = updater::signature_path(paths.update_zip);
  report.key_id = signature::key_id_text(key.id);
  if (record.trusted_comment) {
    report.status = SignatureReport::Status::verified;
    report.trusted_comment = *record.trusted_comment;
  }
  report.timestamp_checked = record.timestamp_checked;
  report.timestamp = record.timestamp;
  report.installed_timestamp = record.installed_timestamp;
  if (record.signature_failure) {
    report.status = record.signature_failure->missing() ? SignatureReport::Status::missing
                                                        : SignatureReport::Status::bad;
    report.reason = record.signature_failure->reason();
  }
  return report;
}

// Whether the run stopped before it opened the archive: at the lock, the signature file or the
// record of the installed update.
bool stopped_before_archive(const PlannedRun& run) {
  return !run.record.archive_opened && run.result.end != updater::InstallEnd::no_archive;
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

Prediction predict(const fs::path& archive, const UpdaterPaths& paths, PlannedTree& tree,
                   const Progress& progress, const std::optional<signature::PublicKey>& key) {
  // The tree as it stands, for the runs that follow the first.
  const PlannedTree untouched = tree;
  updater::RunOptions options;
  options.key = key;
  options.flush = zip::Flush::none;  // a plan writes nothing to flush
  options.progress = progress;
  PlannedRun run = run_over(tree, archive, paths, options, {});

  Prediction prediction;
  prediction.verdict = verdict_of(run);
  if (key) prediction.signature = signature_report(run.record, *key, paths);
  // Where the run stopped before it read the archive, the report still tells what the archive
  // holds: the run goes on as it would past the lock, and past the signature, into the same
  // plan; the verdict stays the first stop's.
  options.progress = {};
  PlannedRun* rest = &run;
  PlannedRun past_lock;
  PlannedRun unsigned_run;
  const bool stopped_at_lock =
      stopped_before_archive(run) && !run.record.timestamp_checked && !run.record.signature_failure;
  if (stopped_at_lock) {
    past_lock =
        run_over(tree, archive, paths, options, {.lock_free = true, .first_folder = std::nullopt});
    if (key) prediction.signature = signature_report(past_lock.record, *key, paths);
    rest = &past_lock;
  }
  if (stopped_before_archive(*rest) && key) {
    options.key.reset();
    unsigned_run =
        run_over(tree, archive, paths, options, {.lock_free = true, .first_folder = std::nullopt});
    rest = &unsigned_run;
  }
  prediction.members = std::move(rest->record.members);
  prediction.extracted = rest->record.extracted;
  prediction.written = rest->record.written;
  prediction.folder.candidates = rest->record.update_folders;

  // With several update folders, the file system's listing chooses: the run with each first.
  // The first run took the first candidate; a run that stopped before the archive ends alike
  // whatever the listing.
  if (rest == &run && !prediction.folder.certain()) {
    prediction.verdict.depends_on_listing.push_back({prediction.folder.candidates.front(),
                                                     prediction.verdict.outcome,
                                                     prediction.verdict.log_line});
    options = {};
    options.key = key;
    options.flush = zip::Flush::none;
    for (const std::string& folder : std::span(prediction.folder.candidates).subspan(1)) {
      PlannedTree alternative = untouched;
      const PlannedRun with_first = run_over(alternative, archive, paths, options,
                                             {.lock_free = false, .first_folder = folder});
      prediction.verdict.depends_on_listing.push_back(
          {folder, outcome_of(with_first.result.end), with_first.result.line});
    }
    const bool all_alike = std::ranges::all_of(
        prediction.verdict.depends_on_listing, [&](const Verdict::Alternative& alternative) {
          return alternative.outcome == prediction.verdict.outcome &&
                 alternative.log_line == prediction.verdict.log_line;
        });
    if (all_alike) prediction.verdict.depends_on_listing.clear();
  }
  return prediction;
}

}  // namespace check
