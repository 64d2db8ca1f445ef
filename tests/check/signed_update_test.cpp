// Signed updates: an updater built with a public key installs update.zip only with the key's
// signature beside it, and refuses every other before anything in the install root changes;
// update-check, given the same key, predicts each ending and reports the signature. The archives
// and signatures are the minisign program's, made at build time (tests/signing).
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "check/check_test_support.hpp"
#include "check/printable.hpp"
#include "platform/platform.hpp"
#include "signature/minisign.hpp"
#include "support/build_path.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "updater/contract.hpp"
#include "updater/installed_update.hpp"
#include "updater/update_signature.hpp"

namespace {

namespace fs = std::filesystem;
using check_test::read_file;
using check_test::write_file;

const std::string SIGNATURE = "update.zip.minisig";

fs::path fixture(const std::string& name) {
  return test_support::build_path(SIGNED_FIXTURES_DIR) / name;
}

// The fixture `name` with `change` made to its bytes, at `target`.
void copy_changed(const std::string& name, const fs::path& target,
                  const std::function<void(std::string&)>& change) {
  std::string bytes = read_file(fixture(name));
  change(bytes);
  write_file(target, bytes);
}

void copy_as_is(const std::string& name, const fs::path& target) {
  copy_changed(name, target, [](std::string&) {});
}

// Replaces the first `from` in `text` by `to`; the fixture must hold it.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

struct SignedCase {
  std::string label;
  // Lays out update.zip and what stands at its signature's path in the install root.
  std::function<void(const fs::path& root)> lay_out;
  // Why the updater refuses the archive; empty where it installs.
  std::string reason;
  std::string status;  // as update-check's JSON report names it
};

void PrintTo(const SignedCase& row, std::ostream* out) {
  *out << row.label;
}

// Whether the report `out` has the line `line`, with the platform's line end.
bool has_line(const std::string& out, const std::string& line) {
  return std::ranges::count(test_support::text_lines(out), line) == 1;
}

// update.zip as signed, with `signature` beside it.
std::function<void(const fs::path&)> archive_with(const std::string& signature) {
  return [signature](const fs::path& root) {
    copy_as_is("update.zip", root / "update.zip");
    copy_as_is(signature, root / SIGNATURE);
  };
}

// update.zip as signed, with its signature changed by `change`.
std::function<void(const fs::path&)> signature_changed(std::function<void(std::string&)> change) {
  return [change = std::move(change)](const fs::path& root) {
    copy_as_is("update.zip", root / "update.zip");
    copy_changed("update.zip.minisig", root / SIGNATURE, change);
  };
}

const std::string MISMATCH(signature::ARCHIVE_MISMATCH);
const std::string MALFORMED(signature::MALFORMED);

std::vector<SignedCase> cases() {
  return {
      {"valid", archive_with("update.zip.minisig"), "", "verified"},
      // Not signed: the first line is free text.
      {"untrusted_comment_changed", signature_changed([](std::string& text) {
         replace_once(text, "untrusted comment: signature from minisign secret key",
                      "untrusted comment: anything at all");
       }),
       "", "verified"},
      // A byte of a stored member's data: its CRC-32 fails as well, and the signature's
      // failure is the one reported.
      {"archive_byte_changed",
       [](const fs::path& root) {
         copy_changed("update.zip", root / "update.zip",
                      [](std::string& bytes) { replace_once(bytes, "signed one", "signed 0ne"); });
         copy_as_is("update.zip.minisig", root / SIGNATURE);
       },
       MISMATCH, "bad"},
      // A whole, valid update, signed by the key, but not this one: only the signature stops it.
      {"signature_of_another_archive", archive_with("another.zip.minisig"), MISMATCH, "bad"},
      {"trusted_comment_changed", signature_changed([](std::string& text) {
         replace_once(text, "\ttarnwick 2.0", "\ttarnwick 9.0");
       }),
       std::string(signature::COMMENT_MISMATCH), "bad"},
      {"signed_by_another_key", archive_with("other-key.minisig"),
       "signed by another key (id " OTHER_KEY_ID ")", "bad"},
      {"legacy_signature", archive_with("legacy.minisig"),
       std::string(signature::UNSUPPORTED_ALGORITHM), "bad"},
      {"truncated_signature",
       signature_changed([](std::string& text) { text.resize(text.size() / 2); }), MALFORMED,
       "bad"},
      {"garbled_signature",
       signature_changed([](std::string& text) { replace_once(text, "\nRUQ", "\nR*Q"); }),
       MALFORMED, "bad"},
      {"empty_signature_file", signature_changed([](std::string& text) { text.clear(); }),
       MALFORMED, "bad"},
      {"signature_is_a_directory",
       [](const fs::path& root) {
         copy_as_is("update.zip", root / "update.zip");
         fs::create_directory(root / SIGNATURE);
       },
       std::make_error_code(std::errc::is_a_directory).message(), "bad"},
      {"missing_signature",
       [](const fs::path& root) { copy_as_is("update.zip", root / "update.zip"); },
       std::string(updater::NO_SIGNATURE), "missing"},
  };
}

class SignedUpdate : public testing::TestWithParam<SignedCase> {};

// Installed: the update's files in the root, the archive and its signature gone. Refused: the
// refusal as the only error line, and nothing of the install root changed, archive and
// signature included. update-check with the key predicts the same line and names the signature's
// state; both programs run on every row.
TEST_P(SignedUpdate, UpdaterAndCheckAgree) {
  const SignedCase& row = GetParam();
  const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
  row.lay_out(root.path());
  const std::vector<std::string> skip = {"logs", std::string(updater::LOCK_FILE_NAME)};
  const test_support::Tree before = test_support::tree_of(root.path(), skip);
  const std::string refusal =
      std::string(updater::UNPACK_FAILED) + root.text(SIGNATURE) + ": " + row.reason;
  const std::vector<std::string> check_arguments = {"--public-key", TEST_PUBLIC_KEY,
                                                    (root / "update.zip").string(), root.text()};

  std::vector<std::string> json_arguments = check_arguments;
  json_arguments.insert(json_arguments.begin(), "--json");
  const check_test::ProgramRun json = check_test::run_update_check(json_arguments);
  EXPECT_NE(json.out.find("\"signature\": {\"status\": \"" + row.status + "\""), std::string::npos)
      << json.out;
  const check_test::ProgramRun check = check_test::run_update_check(check_arguments);
  EXPECT_EQ(test_support::tree_of(root.path(), skip), before) << "update-check wrote";
  // Where the updater would stop at the signature, the rest of the report is still of the
  // archive.
  EXPECT_TRUE(
      has_line(check.out, "Update folder: Linux \"tarnwick_update\", Windows \"tarnwick_update\""))
      << check.out;

  const check_test::UpdaterRun run = check_test::run_updater(root);
  if (row.reason.empty()) {
    EXPECT_EQ(run.exit_status, 0);
    std::string signed_text;  // as make_signed_fixtures.py writes it
    for (int line = 0; line < 40; ++line) signed_text += "level 1: the signed one\n";
    EXPECT_EQ(read_file(root / "version.txt"), signed_text);
    EXPECT_EQ(read_file(root / "assets/levels.txt"), signed_text);
    EXPECT_FALSE(fs::exists(root / "update.zip"));
    EXPECT_FALSE(fs::exists(root / SIGNATURE));
    EXPECT_NE(check.exit_status, 1) << check.out;
    EXPECT_TRUE(has_line(check.out, "  It logs: " + std::string(updater::INSTALLED_LINE)))
        << check.out;
    EXPECT_NE(check.out.find("Signature:     verified with key "), std::string::npos) << check.out;
    EXPECT_NE(
        check.out.find("trusted comment: \"timestamp:1764999000\\ttarnwick 2.0 test update\""),
        std::string::npos)
        << check.out;
    return;
  }
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, std::vector<std::string>{refusal});
  EXPECT_EQ(test_support::tree_of(root.path(), skip), before);
  EXPECT_EQ(check.exit_status, 1) << check.out;
  EXPECT_TRUE(has_line(check.out, "  It logs: " + check::printable(refusal))) << check.out;
}

// The workers write the update folder while the hash runs: an archive whose hash fails leaves no
// folder behind, not even the one an earlier, failed run left, which the run emptied before it
// wrote. update-check predicts the same refusal.
TEST(SignedUpdate, AFailedHashLeavesNoUpdateFolder) {
  const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
  archive_with("another.zip.minisig")(root.path());
  fs::create_directories(root / "tarnwick_update" / "assets");
  write_file(root / "tarnwick_update" / "assets" / "stale.txt", "left by an earlier run");
  const std::vector<std::string> skip = {"logs", std::string(updater::LOCK_FILE_NAME),
                                         "tarnwick_update"};
  const test_support::Tree before = test_support::tree_of(root.path(), skip);
  const std::string refusal =
      std::string(updater::UNPACK_FAILED) + root.text(SIGNATURE) + ": " + MISMATCH;

  const check_test::ProgramRun check = check_test::run_update_check(
      {"--public-key", TEST_PUBLIC_KEY, (root / "update.zip").string(), root.text()});
  EXPECT_TRUE(has_line(check.out, "  It logs: " + check::printable(refusal))) << check.out;
  const check_test::UpdaterRun run = check_test::run_updater(root);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, std::vector<std::string>{refusal});
  EXPECT_FALSE(fs::exists(root / "tarnwick_update"));
  EXPECT_EQ(test_support::tree_of(root.path(), skip), before);
}

// ---- no rollback ----

const std::string OLDER = "1765000000";  // the signing times of make_signed_fixtures.py
const std::string NEWER = "1765000100";

struct RollbackCase {
  std::string label;
  std::optional<std::string> record = {};  // environment/updatetimestamp before the run
  std::string signature = {};              // the fixture beside update.zip
  std::function<void(std::string&)> change = [](std::string&) {};  // made to the signature
  // Why the updater refuses the signature; empty where it does not.
  std::string reason = {};
  // Where it refuses the record instead: the failure's text after the record's name.
  std::string record_failure = {};
  // The record after an install; nothing where there is none.
  std::optional<std::string> record_after = {};
  std::string json_timestamps = {};  // as update-check's JSON report holds them
  std::string text_timestamps = {};  // and its text report, where given
};

void PrintTo(const RollbackCase& row, std::ostream* out) {
  *out << row.label;
}

std::string older_than(const std::string& timestamp, const std::string& installed) {
  return "older than the installed update (timestamp " + timestamp + " < " + installed + ")";
}

std::vector<RollbackCase> rollback_cases() {
  const std::string older_signature = "timestamp-" + OLDER + ".minisig";
  const std::string newer_signature = "timestamp-" + NEWER + ".minisig";
  const auto timestamps = [](const std::string& timestamp, const std::string& installed) {
    return "\"timestamp\": " + timestamp + ", \"installed_timestamp\": " + installed;
  };
  std::vector<RollbackCase> rows = {
      {.label = "first_signed_at_a_time",
       .signature = older_signature,
       .record_after = OLDER,
       .json_timestamps = timestamps(OLDER, "null")},
      {.label = "newer",
       .record = OLDER,
       .signature = newer_signature,
       .record_after = NEWER,
       .json_timestamps = timestamps(NEWER, OLDER)},
      // The same update again repairs an install.
      {.label = "equal",
       .record = NEWER,
       .signature = newer_signature,
       .record_after = NEWER,
       .json_timestamps = timestamps(NEWER, NEWER)},
      {.label = "equal_to_a_record_with_a_line_end",
       .record = NEWER + "\r\n",
       .signature = newer_signature,
       .record_after = NEWER + "\r\n",
       .json_timestamps = timestamps(NEWER, NEWER)},
      {.label = "older",
       .record = NEWER,
       .signature = older_signature,
       .reason = older_than(OLDER, NEWER),
       .json_timestamps = timestamps(OLDER, NEWER),
       .text_timestamps = "Timestamp:     " + OLDER + "; installed update: " + NEWER},
      {.label = "older_by_far",
       .record = "18446744073709551615",
       .signature = newer_signature,
       .reason = older_than(NEWER, "18446744073709551615"),
       .json_timestamps = timestamps(NEWER, "18446744073709551615")},
      // Signed with a comment of the team's own without a time: refused, recorded time or none.
      // Installed first, it would leave no record, and any older update could follow it.
      {.label = "no_timestamp_after_one",
       .record = OLDER,
       .signature = "no-timestamp.minisig",
       .reason = std::string(updater::NO_TIMESTAMP),
       .json_timestamps = timestamps("null", OLDER),
       .text_timestamps = "Timestamp:     none in the trusted comment; installed update: " + OLDER},
      {.label = "no_timestamp_nor_record",
       .signature = "no-timestamp.minisig",
       .reason = std::string(updater::NO_TIMESTAMP),
       .json_timestamps = timestamps("null", "null")},
      // The comment's signature covers the time.
      {.label = "timestamp_changed",
       .record = NEWER,
       .signature = older_signature,
       .change =
           [](std::string& text) {
             replace_once(text, "timestamp:" + OLDER, "timestamp:1765000200");
           },
       .reason = std::string(signature::COMMENT_MISMATCH),
       .json_timestamps = timestamps("null", "null")},
      {.label = "record_that_is_no_number",
       .record = "soon",
       .signature = newer_signature,
       .record_failure = "holds no update timestamp",
       .record_after = "soon"},
      {.label = "record_that_is_negative",
       .record = "-1",
       .signature = newer_signature,
       .record_failure = "holds no update timestamp",
       .record_after = "-1"},
      {.label = "empty_record",
       .record = "",
       .signature = newer_signature,
       .record_failure = "holds no update timestamp",
       .record_after = ""},
  };
  return rows;
}

class Rollback : public testing::TestWithParam<RollbackCase> {};

fs::path record_file(const test_support::InstallRoot& root) {
  return platform::to_fs_path(updater::update_timestamp_path(root.text()));
}

// An update signed earlier than the one installed is refused before anything changes, as a bad
// signature; one signed at the same time or later installs and leaves its time recorded. A record
// that cannot be read fails the run, naming it. update-check, run against the same install root,
// predicts the same line.
TEST_P(Rollback, UpdaterAndCheckAgree) {
  const RollbackCase& row = GetParam();
  const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
  copy_as_is("update.zip", root / "update.zip");
  copy_changed(row.signature, root / SIGNATURE, row.change);
  if (row.record) write_file(record_file(root), *row.record);
  const std::vector<std::string> skip = {"logs", std::string(updater::LOCK_FILE_NAME)};
  const test_support::Tree before = test_support::tree_of(root.path(), skip);
  std::string failure;
  if (!row.reason.empty()) {
    failure = std::string(updater::UNPACK_FAILED) + root.text(SIGNATURE) + ": " + row.reason;
  } else if (!row.record_failure.empty()) {
    failure = std::string(updater::UNPACK_FAILED) + updater::update_timestamp_path(root.text()) +
              ": " + row.record_failure;
  }

  const check_test::ProgramRun check = check_test::run_update_check(
      {"--public-key", TEST_PUBLIC_KEY, (root / "update.zip").string(), root.text()});
  const check_test::ProgramRun json = check_test::run_update_check(
      {"--json", "--public-key", TEST_PUBLIC_KEY, (root / "update.zip").string(), root.text()});
  if (!row.json_timestamps.empty()) {
    EXPECT_NE(json.out.find(row.json_timestamps), std::string::npos) << json.out;
  }
  if (!row.text_timestamps.empty()) {
    EXPECT_TRUE(has_line(check.out, row.text_timestamps)) << check.out;
  }
  const check_test::UpdaterRun run = check_test::run_updater(root);

  if (failure.empty()) {
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(fs::exists(root / "version.txt"));
    EXPECT_FALSE(fs::exists(root / "update.zip"));
    EXPECT_TRUE(has_line(check.out, "  It logs: " + std::string(updater::INSTALLED_LINE)))
        << check.out;
    EXPECT_NE(check.exit_status, 1) << check.out;
  } else {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.errors, std::vector<std::string>{failure});
    EXPECT_EQ(test_support::tree_of(root.path(), skip), before);
    EXPECT_EQ(check.exit_status, 1) << check.out;
    EXPECT_TRUE(has_line(check.out, "  It logs: " + check::printable(failure))) << check.out;
  }
  if (!row.reason.empty()) {
    EXPECT_NE(json.out.find("\"signature\": {\"status\": \"bad\""), std::string::npos) << json.out;
    EXPECT_NE(check.out.find("Signature:     BAD: " + row.reason), std::string::npos) << check.out;
  }
  if (row.record_after) {
    EXPECT_EQ(read_file(record_file(root)), *row.record_after);
  } else if (!row.record) {
    EXPECT_FALSE(fs::exists(record_file(root)));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Rollback, testing::ValuesIn(rollback_cases()),
                         [](const testing::TestParamInfo<RollbackCase>& row) {
                           return row.param.label;
                         });

// The record belongs to the install root, wherever the updater is started from (a shortcut
// without its "start in" folder): a run from another directory refuses what a run from the root
// refuses, and leaves the record it writes in the root. A record that an earlier version left
// under the working directory still counts, the larger of the two winning.
TEST(RollbackRecord, HoldsWhereverTheUpdaterIsStarted) {
  struct Row {
    std::string label;
    std::optional<std::string> root_record;
    std::optional<std::string> working_directory_record;
    std::string signature;
    std::string reason;  // empty where it installs
    std::optional<std::string> root_record_after;
  };
  const std::string older = "timestamp-" + OLDER + ".minisig";
  const std::string newer = "timestamp-" + NEWER + ".minisig";
  const std::vector<Row> rows = {
      {"older_than_the_roots_record", NEWER, std::nullopt, older, older_than(OLDER, NEWER), NEWER},
      {"older_than_an_earlier_versions_record", std::nullopt, NEWER, older,
       older_than(OLDER, NEWER), std::nullopt},
      {"the_larger_record_counts", OLDER, NEWER, older, older_than(OLDER, NEWER), OLDER},
      {"newer_recorded_in_the_root", std::nullopt, OLDER, newer, "", NEWER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
    const test_support::TempDir elsewhere;
    fs::create_directory(elsewhere.path() / "logs");
    copy_as_is("update.zip", root / "update.zip");
    copy_as_is(row.signature, root / SIGNATURE);
    if (row.root_record) write_file(record_file(root), *row.root_record);
    const fs::path earlier_record =
        elsewhere.path() / platform::to_fs_path(updater::working_directory_timestamp_path());
    if (row.working_directory_record) write_file(earlier_record, *row.working_directory_record);

    const check_test::ProgramRun check = check_test::run_update_check(
        {"--public-key", TEST_PUBLIC_KEY, (root / "update.zip").string(), root.text()});
    const test_support::RunResult run = root.run(elsewhere.path());
    const std::vector<std::string> errors =
        test_support::log_messages(elsewhere.path() / "logs/error.log");

    if (row.reason.empty()) {
      EXPECT_EQ(run.exit_status, 0);
      // Installed; the layout holds no game to start.
      EXPECT_EQ(errors, std::vector<std::string>{updater::executable_not_found_line(
                            root.text(std::string(updater::GAME_EXECUTABLE)))});
      EXPECT_FALSE(fs::exists(root / "update.zip"));
    } else {
      const std::string refusal =
          std::string(updater::UNPACK_FAILED) + root.text(SIGNATURE) + ": " + row.reason;
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(errors, std::vector<std::string>{refusal});
      EXPECT_TRUE(fs::exists(root / "update.zip"));
      // update-check reads the root's record alone: an earlier version's record under another
      // directory is not the install root's to know.
      if (row.root_record && *row.root_record == NEWER) {
        EXPECT_EQ(check.exit_status, 1) << check.out;
        EXPECT_TRUE(has_line(check.out, "  It logs: " + check::printable(refusal))) << check.out;
      }
    }
    if (row.root_record_after) {
      EXPECT_EQ(read_file(record_file(root)), *row.root_record_after);
    } else {
      EXPECT_FALSE(fs::exists(record_file(root)));
    }
    // The working directory's record is read, never written.
    EXPECT_EQ(fs::exists(earlier_record), row.working_directory_record.has_value());
    if (row.working_directory_record) {
      EXPECT_EQ(read_file(earlier_record), *row.working_directory_record);
    }
  }
}

// The record is on stable storage before the archive goes, so a run that cannot write it keeps
// the archive for the next run, which installs it again, rather than leave the update installed
// unrecorded. (The record's directory is a file here.)
#ifndef _WIN32
TEST(RollbackRecord, ARecordThatCannotBeWrittenKeepsTheArchive) {
  const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
  copy_as_is("update.zip", root / "update.zip");
  copy_as_is("timestamp-" + NEWER + ".minisig", root / SIGNATURE);
  write_file(root / std::string(updater::MARKER_DIRECTORY), "not a directory");
  const std::string failure = std::string(updater::UNPACK_FAILED) +
                              updater::update_timestamp_path(root.text()) + ": " +
                              std::make_error_code(std::errc::not_a_directory).message();

  const check_test::ProgramRun check = check_test::run_update_check(
      {"--public-key", TEST_PUBLIC_KEY, (root / "update.zip").string(), root.text()});
  const check_test::UpdaterRun run = check_test::run_updater(root);

  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, std::vector<std::string>{failure});
  EXPECT_TRUE(fs::exists(root / "version.txt"));
  EXPECT_TRUE(fs::exists(root / "update.zip"));
  EXPECT_TRUE(fs::exists(root / SIGNATURE));
  EXPECT_EQ(check.exit_status, 1) << check.out;
  EXPECT_TRUE(has_line(check.out, "  It logs: " + failure)) << check.out;
}
#endif

// An update that brings an updater decides how later updates are checked: update-check says so.
TEST(SignedUpdaterReplaced, TheReportWarnsThatLaterRunsUseTheNewUpdatersKeySetting) {
  const test_support::TempDir dir;
  const std::string warning = "  WARNING: the update replaces the updater";
  for (const std::string name : {"updater", "updater.exe"}) {
    const fs::path archive = dir.path() / (name + ".zip");
    write_file(archive, check_test::archive_bytes({{"tarnwick_update/"},
                                                   {"tarnwick_update/" + name, "program"},
                                                   {"tarnwick_update/version.txt", "2"}}));
    const check_test::ProgramRun check =
        check_test::run_update_check({"--public-key", TEST_PUBLIC_KEY, archive.string()});
    EXPECT_NE(check.out.find(warning), std::string::npos) << check.out;
    const check_test::ProgramRun json =
        check_test::run_update_check({"--json", "--public-key", TEST_PUBLIC_KEY, archive.string()});
    EXPECT_NE(json.out.find("\"replaces_updater\": true"), std::string::npos) << json.out;
  }
  const check_test::ProgramRun check = check_test::run_update_check(
      {"--public-key", TEST_PUBLIC_KEY, fixture("update.zip").string()});
  EXPECT_EQ(check.out.find(warning), std::string::npos) << check.out;
}

#ifdef _WIN32
// The update is installed by the time the signature is deleted: a signature that cannot be
// deleted (held open by another program, without delete sharing) is an error line, and the run
// goes on to start the game and end with status 0.
TEST(SignedUpdateWindows, ASignatureThatCannotBeDeletedFailsNothing) {
  const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
  copy_as_is("update.zip", root / "update.zip");
  copy_as_is("update.zip.minisig", root / SIGNATURE);
  const HANDLE held = CreateFileW((root / SIGNATURE).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const check_test::UpdaterRun run = check_test::run_updater(root);
  CloseHandle(held);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_FALSE(fs::exists(root / "update.zip"));
  EXPECT_TRUE(fs::exists(root / "version.txt"));
  ASSERT_FALSE(run.errors.empty());
  EXPECT_TRUE(run.errors.front().starts_with("Failed to remove " + root.text(SIGNATURE) + ": "))
      << run.errors.front();
}
#endif

// Without a key, signatures play no part: the updater installs the archive whatever lies beside
// it and leaves that alone, and update-check reports no signature.
TEST(UnsignedBuild, IgnoresSignatures) {
  const test_support::InstallRoot root;
  copy_as_is("another.zip", root / "update.zip");  // signed, but not by this signature
  copy_as_is("update.zip.minisig", root / SIGNATURE);
  const check_test::ProgramRun check =
      check_test::run_update_check({(root / "update.zip").string(), root.text()});
  EXPECT_EQ(check.out.find("Signature:"), std::string::npos) << check.out;
  const check_test::ProgramRun json =
      check_test::run_update_check({"--json", (root / "update.zip").string(), root.text()});
  EXPECT_EQ(json.out.find("\"signature\""), std::string::npos) << json.out;

  const check_test::UpdaterRun run = check_test::run_updater(root);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_TRUE(fs::exists(root / "version.txt"));
  EXPECT_EQ(read_file(root / SIGNATURE), read_file(fixture("update.zip.minisig")));
}

// A key given on the command line must be one: a typo would otherwise check nothing.
TEST(UpdateCheckKey, AKeyThatIsNoneIsAUsageError) {
  const std::string key = TEST_PUBLIC_KEY;
  for (const std::string& given : {key.substr(1), std::string("RWQ"), std::string()}) {
    const check_test::ProgramRun check =
        check_test::run_update_check({"--public-key", given, fixture("update.zip").string()});
    EXPECT_EQ(check.exit_status, 1) << given;
    EXPECT_NE(check.err.find("not a minisign public key"), std::string::npos) << check.err;
    EXPECT_EQ(check.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SignedUpdate, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<SignedCase>& row) {
                           return row.param.label;
                         });

}  // namespace
