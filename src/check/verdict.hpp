// The verdict: what the updater would make of an archive, found by running the updater's own run
// (install_run.hpp) over the plan of the install root (PlannedWorld): every member read with the
// ZIP library's own reader and decoders (CRC-32 and sizes checked, the data discarded), its
// target laid over the install root as the extraction would, writing nothing; then the update
// folder chosen and the merge checked by the updater's own rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/planned_tree.hpp"
#include "check/planned_world.hpp"
#include "check/update_folder.hpp"
#include "signature/minisign.hpp"
#include "zip/failure.hpp"
#include "zip/reader.hpp"

namespace check {

enum class Outcome {
  installs,          // "Update unpacked and merged successfully!"
  no_update_folder,  // "No extracted update folder found after unpacking"
  bad_archive,       // "Failed to unpack update: bad ZIP file " + the archive
  failure,           // "Failed to unpack update: " + the text of the failure
  // Installs and logs the success line, then cannot make the marker's directory or write the
  // signed update's timestamp there: the error line "Failed to unpack update: " + the text of that
  // failure, and exit status 1.
  fails_after_install,
};

std::string_view outcome_id(Outcome outcome) noexcept;

struct Verdict {
  Outcome outcome = Outcome::installs;
  // The line with which the updater's log ends the installation: the success event, or the
  // error line word for word.
  std::string log_line;
  // For a failure of the ZIP library: its reason and the member concerned.
  std::optional<zip::Reason> reason;
  std::optional<zip::MemberRef> member;
  // The error lines that the run logs after the success line and that leave its exit status 0:
  // a marker that cannot be written, a game executable that is not there. Predicted only
  // against an install root given, with the updater run from there, as the game starts it.
  std::vector<std::string> later_errors;
  // What the updater writes on standard error in place of the log lines it cannot write (the
  // update replaced the logs directory by a file, say), in the run's order; the run goes on as
  // if they were logged. Predicted as later_errors are.
  std::vector<std::string> unlogged;
  // The updater's own leftovers of earlier runs that the run removes, as paths relative to the
  // install root (forward slashes): an interrupted merge's work folder, once what its journal
  // names is put back, and the pending files of an extraction that was killed. Known only
  // against an install root given.
  std::vector<std::string> removed_leftovers;
  // With several candidate update folders, which the file system's listing order chooses
  // between, and whose merges end differently: how the run ends with each, in the candidates'
  // order. Empty where the choice makes no difference.
  struct Alternative {
    std::string folder;
    Outcome outcome;
    std::string log_line;
  };
  std::vector<Alternative> depends_on_listing;

  bool installs() const noexcept { return outcome == Outcome::installs; }
  // Whether the update is merged into the install root, whatever follows.
  bool merged() const noexcept {
    return outcome == Outcome::installs || outcome == Outcome::fails_after_install;
  }
};

// What became of the archive's signature, where it was checked against a key.
struct SignatureReport {
  enum class Status { verified, missing, bad };
  Status status = Status::bad;
  std::string file;             // the signature file, as the updater's texts name it
  std::string key_id;           // of the key it was checked against
  std::string trusted_comment;  // once verified
  std::string reason;           // where missing or bad
  // Once the signature file was read and checked but for the archive's hash: the trusted
  // comment's signing time, and the one recorded in the install root (see installed_update.hpp).
  bool timestamp_checked = false;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint64_t> installed_timestamp;
  // Whether the update folder holds an updater: later runs check signatures as it was built.
  bool replaces_updater = false;
};

std::string_view signature_status_id(SignatureReport::Status status) noexcept;

// Called before each member is read: its position from 0, and how many there are.
using Progress = std::function<void(std::size_t member, std::size_t members)>;

struct Prediction {
  Verdict verdict;
  // The members as the central directory lists them; empty when it cannot be read.
  std::vector<zip::ArchiveMember> members;
  // The directories directly in the install root that the members go into or below.
  std::vector<std::string> written;
  // Whether every member was read and laid out: the tree then shows the extraction's result.
  bool extracted = false;
  UpdateFolderChoice folder;
  // Where a key was given.
  std::optional<SignatureReport> signature;
};

// Predicts the updater's installation of `archive` (read from where it lies, named in texts as
// paths.update_zip) into `tree`, which it leaves as the extraction would. With `key`, as an
// updater built with it: the archive's signature beside it (its name with ".minisig" appended)
// is checked as the updater checks it, and a failure is the verdict.
Prediction predict(const std::filesystem::path& archive, const UpdaterPaths& paths,
                   PlannedTree& tree, const Progress& progress,
                   const std::optional<signature::PublicKey>& key = std::nullopt);

}  // namespace check
