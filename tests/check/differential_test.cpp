// The checker's verdict against the real updater's outcome: for each archive, a fresh install
// root with a copy of the built updater is checked, then the updater runs there on the same
// archive as update.zip; the outcome and the line it logs must be the predicted ones. The
// archives: the libzip corpus, the committed fixtures, the reliability tests' hostile archives
// and cases built here against prepared install roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/check.hpp"
#include "check/check_test_support.hpp"
#include "platform/platform.hpp"
#include "support/build_path.hpp"
#include "support/install_root.hpp"
#include "support/symlinks.hpp"
#include "support/temp_cwd.hpp"
#include "updater/merge_journal.hpp"

#ifdef _WIN32
#include "support_windows/short_name.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using check_test::Member;

const std::string INSTALLED = "Update unpacked and merged successfully!";

// Checks `archive` against `root`, then installs it there with the updater, and compares: the
// exit status, whether the success line is logged, and every error line.
void expect_verdict_matches_updater(const fs::path& archive,
                                    const test_support::InstallRoot& root) {
  const check::CheckResult result = check::check_update(archive, root.path());
  fs::copy_file(archive, root / "update.zip", fs::copy_options::overwrite_existing);
  const check_test::UpdaterRun run = check_test::run_updater(root);

  SCOPED_TRACE("predicted: " + result.verdict.log_line);
  // Logged, or told on standard error where the event log cannot be written.
  const bool installed = std::ranges::find(run.events, INSTALLED) != run.events.end() ||
                         std::ranges::any_of(run.unlogged, [](const std::string& line) {
                           return line.starts_with("could not log event \"" + INSTALLED + "\"");
                         });
  EXPECT_EQ(installed, result.verdict.merged());
  std::vector<std::string> errors;
  if (!result.verdict.installs()) errors.push_back(result.verdict.log_line);
  errors.insert(errors.end(), result.verdict.later_errors.begin(),
                result.verdict.later_errors.end());
  EXPECT_EQ(run.exit_status, result.verdict.installs() ? 0 : 1);
  EXPECT_EQ(run.errors, errors);
  EXPECT_EQ(run.unlogged, result.verdict.unlogged);
}

// ---- the committed archives: one row each ----

struct ArchiveCase {
  std::string label;
  fs::path archive;
};

std::string test_name(const std::string& prefix, const fs::path& archive) {
  std::string name = prefix + "_" + archive.stem().string();
  std::ranges::replace_if(
      name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

// Rows are reported by their label.
void PrintTo(const ArchiveCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<ArchiveCase> committed_archives() {
  std::vector<ArchiveCase> rows;
  for (const auto& [prefix, folder] : {std::pair{"corpus", "tests/zip/data/corpus/zip"},
                                       std::pair{"fixture", "tests/zip/data/fixtures"}}) {
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(check_test::source_path(folder))) {
      if (entry.path().extension() == ".zip") archives.push_back(entry.path());
    }
    std::ranges::sort(archives);
    for (const fs::path& archive : archives) rows.push_back({test_name(prefix, archive), archive});
  }
  return rows;
}

class Committed : public testing::TestWithParam<ArchiveCase> {};

TEST_P(Committed, Verdict) {
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  expect_verdict_matches_updater(GetParam().archive, root);
}

INSTANTIATE_TEST_SUITE_P(Differential, Committed, testing::ValuesIn(committed_archives()),
                         [](const testing::TestParamInfo<ArchiveCase>& row) {
                           return row.param.label;
                         });

// ---- the hostile archives, written by the reliability tests' script ----

// The archives of hostile_archives.py, written into `archives`; on Windows, where a test cannot
// start Python, those the build wrote.
fs::path write_hostile_archives(const fs::path& archives, const fs::path& sandbox) {
#ifdef _WIN32
  (void)archives;
  (void)sandbox;
  return test_support::build_path(RELIABILITY_FIXTURES_DIR) / "hostile";
#else
  const std::string command =
      std::string(PYTHON3_EXECUTABLE) + " '" +
      check_test::source_path("tests/reliability/hostile_archives.py").string() + "' '" +
      archives.string() + "' '" + sandbox.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return archives;
#endif
}

TEST(DifferentialHostile, VerdictIsTheUpdatersOutcomeOnEveryOne) {
  const test_support::TempDir dir;
  const fs::path sandbox = dir.path() / "sandbox";
  fs::create_directories(dir.path() / "archives");
  fs::create_directories(sandbox);
  const fs::path archives = write_hostile_archives(dir.path() / "archives", sandbox);
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(archives)) {
    if (entry.path().extension() == ".zip") written.push_back(entry.path());
  }
  std::ranges::sort(written);
  ASSERT_GE(written.size(), 10U);
  for (const fs::path& archive : written) {
    SCOPED_TRACE(archive.filename().string());
    // A fresh root for each, the updater's copy included: a run may replace any entry.
    fs::remove_all(sandbox / "root");
    const test_support::InstallRoot root(sandbox / "root");
    expect_verdict_matches_updater(archive, root);
  }
}

// ---- archives and install roots built here ----

struct BuiltCase {
  std::string label;
  std::vector<Member> members;
  std::function<void(const fs::path& root)> prepare = [](const fs::path&) {};
};

const std::string F = "tarnwick_update_3/";

void make_file(const fs::path& path, const std::string& content = "old\n") {
  check_test::write_file(path, content);
}

// What an interrupted merge leaves of an old entry it set aside: `file` (a path under the entry
// `name`, or the entry itself) in replaced/, and the entry's name in the journal.
void set_aside(const fs::path& root, const std::string& file, const std::string& name) {
  const fs::path work_dir = root / ".tarnwick-merge";
  make_file(work_dir / "replaced" / file);
  const std::vector<fs::path> names = {name};
  updater::record_in_journal(work_dir, names);
}

// Rows are reported by their label.
void PrintTo(const BuiltCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<BuiltCase> built_cases() {
  return {
      {"clean_update", {{F}, {F + "assets/a.txt", "a"}, {F + "bin/tool", "tool"}}},
      {"file_then_directory_of_its_name", {{F + "data", "x"}, {F + "data/y", "y"}}},
      {"directory_then_file_of_its_name", {{F + "data/"}, {F + "data", "x"}}},
      {"file_member_naming_the_root", {{F + "a", "a"}, {"../", ""}, {"..", "x"}}},
      {"name_part_of_256_bytes", {{F + "a", "a"}, {F + std::string(256, 'n'), "x"}}},
      {"directory_part_of_256_bytes", {{F + std::string(256, 'd') + "/"}}},
      // Names that Windows refuses, where Linux takes them: each platform's verdict is its own.
      {"device_name_member", {{F + "a", "a"}, {F + "assets/aux.png", "x"}}},
      {"control_character_in_a_name", {{F + "a", "a"}, {F + "notes\x01.txt", "x"}}},
      {"no_update_folder", {{"update/a", "a"}}},
      {"folder_name_in_other_case", {{"Tarnwick_update/a", "a"}}},
      {"empty_update_folder", {{F}}},
      {"merge_work_directory_name_in_the_folder", {{F + "a", "a"}, {F + ".tarnwick-merge/x", "x"}}},
      {"update_folder_holding_its_own_name", {{F + "a", "a"}, {F + "tarnwick_update_3/x", "x"}}},
      {"old_update_folder_in_the_root_is_left",
       {{"readme.txt", "r"}},
       [](const fs::path& root) { make_file(root / "tarnwick_update_0" / "x"); }},
      {"old_update_folder_beside_the_archives",
       {{F + "a", "a"}},
       [](const fs::path& root) { make_file(root / "tarnwick_update_0" / "x"); }},
      {"old_update_folder_where_the_archives_goes",
       {{F + "a", "a"}},
       [](const fs::path& root) {
         make_file(root / "tarnwick_update_3" / "x");
         make_file(root / "tarnwick_update_3" / "tarnwick_update_3");
       }},
      // Windows reaches the old folder by the archive's spelling: its entries are not the
      // archive's, and the archive's spelling names no update folder, on any platform.
      {"old_update_folder_reached_in_another_case",
       {{"TARNWICK_UPDATE_3/a", "a"}},
       [](const fs::path& root) { make_file(root / "tarnwick_update_3" / "x"); }},
      {"root_file_where_a_directory_is_needed",
       {{F + "a", "a"}, {"assets/x", "x"}},
       [](const fs::path& root) { make_file(root / "assets"); }},
      {"root_directory_where_a_file_goes",
       {{F + "a", "a"}, {"assets", "x"}},
       [](const fs::path& root) { make_file(root / "assets" / "old"); }},
      {"link_to_a_directory_at_a_destination",
       {{F + "assets/a", "a"}},
       [](const fs::path& root) {
         fs::create_directories(root / "real_assets");
         fs::create_directory_symlink("real_assets", root / "assets");
       }},
      {"link_leading_outside_the_root",
       {{F + "a", "a"}, {"out/x", "x"}},
       [](const fs::path& root) {
         fs::create_directories(root.parent_path() / "outside");
         fs::create_directory_symlink("../outside", root / "out");
       }},
      {"link_to_a_directory_inside_the_root",
       {{F + "a", "a"}, {"in/x", "x"}},
       [](const fs::path& root) {
         fs::create_directories(root / "inside");
         fs::create_directory_symlink("inside", root / "in");
       }},
      {"link_to_a_file_leading_outside",
       {{F + "a", "a"}, {"notes.txt", "x"}},
       [](const fs::path& root) {
         make_file(root.parent_path() / "outside.txt");
         fs::create_symlink("../outside.txt", root / "notes.txt");
       }},
      {"link_to_a_directory_where_a_file_goes",
       {{F + "a", "a"}, {"in", "x"}},
       [](const fs::path& root) {
         fs::create_directories(root / "inside");
         fs::create_directory_symlink("inside", root / "in");
       }},
      // ---- what the updater does to the install root before it extracts ----
      {"stale_pending_file_named_by_a_member",
       {{F + "a", "a"}, {".extract-0123456789abcdef.part/x", "x"}},
       [](const fs::path& root) { make_file(root / ".extract-0123456789abcdef.part"); }},
      {"interrupted_merge_puts_an_old_file_back",
       {{F + "a", "a"}, {"assets/x", "x"}},
       [](const fs::path& root) { set_aside(root, "assets", "assets"); }},
      {"interrupted_merge_whose_new_entry_got_in",
       {{F + "b", "b"}, {"a/x", "x"}},
       [](const fs::path& root) {
         set_aside(root, "a", "a");
         make_file(root / "a" / "new");
       }},
      {"interrupted_merge_puts_back_an_update_folder",
       {{"readme.txt", "r"}, {F + "a", "a"}},
       [](const fs::path& root) { set_aside(root, "tarnwick_update_0/x", "tarnwick_update_0"); }},
      // Only what the journal names goes back: a planted entry in replaced/ is not installed.
      {"interrupted_merge_entry_the_journal_does_not_name",
       {{F + "a", "a"}, {"assets/x", "x"}},
       [](const fs::path& root) {
         set_aside(root, "readme.txt", "readme.txt");
         make_file(root / ".tarnwick-merge" / "replaced" / "assets");
       }},
      {"merge_work_directory_that_is_a_file",
       {{F + "a", "a"}},
       [](const fs::path& root) { make_file(root / ".tarnwick-merge"); }},
      {"updater_event_log_named_by_a_member", {{F + "a", "a"}, {"logs/event.log/x", "x"}}},
      // ---- members and update entries named like the updater's own files ----
      {"member_under_the_merge_work_directory",
       {{F + "a", "a"}, {".tarnwick-merge/replaced/a/"}},
       [](const fs::path& root) { make_file(root / "a"); }},
      {"member_named_like_the_archive", {{F + "a", "a"}, {"update.zip", "not the archive"}}},
      {"update_entry_named_like_the_archive", {{F + "a", "a"}, {F + "update.zip/x", "x"}}},
      {"update_entry_named_like_the_lock", {{F + "a", "a"}, {F + ".tarnwick-updater.lock", "x"}}},
      {"two_refused_update_entries",
       {{F + "a", "a"}, {F + "update.zip/x", "x"}, {F + ".tarnwick-merge/y", "y"}}},
      {"link_and_reserved_name_refused_together",
       {{F + "in/x", "x"}, {F + ".tarnwick-merge/y", "y"}},
       [](const fs::path& root) {
         fs::create_directories(root / "inside");
         fs::create_directory_symlink("inside", root / "in");
       }},
      // ---- the order of the checks ----
      {"long_name_of_undecodable_data_in_a_new_directory",
       {{F + "a", "a"},
        {F + std::string(256, 'n'), "\xff\xfe not deflate", 0, 0x031E, 1U << 11, 8}}},
      {"long_name_of_undecodable_data_in_an_existing_directory",
       {{"readme/" + std::string(256, 'n'), "\xff\xfe not deflate", 0, 0x031E, 1U << 11, 8},
        {F + "a", "a"}},
       [](const fs::path& root) { fs::create_directories(root / "readme"); }},
      // ---- what follows the success line ----
      {"marker_directory_is_a_file",
       {{F + "a", "a"}},
       [](const fs::path& root) { make_file(root / "environment"); }},
      {"update_replaces_the_marker_directory_by_a_file", {{F + "environment", "x"}}},
      {"game_in_the_update", {{F + "tarnwick/", ""}}},
      // What the game executable begins with: a program, or a file that the system refuses.
      {"game_text_without_interpreter_line", {{F + "tarnwick", "just text\n"}}},
      {"game_empty_file", {{F + "tarnwick", ""}}},
      {"game_script_in_the_update", {{F + "tarnwick", "#!/bin/sh\nexit 0\n"}}},
      {"game_of_the_root_is_text",
       {{F + "a", "a"}},
       [](const fs::path& root) { make_file(root / "tarnwick", "echo no interpreter line\n"); }},
      {"game_text_replaced_by_a_script",
       {{"tarnwick", "text"}, {F + "tarnwick", "#!/bin/sh\nexit 0\n"}}},
      // The logs and the marker's files replaced by what cannot be written: the run goes on, and
      // tells on standard error what it cannot log.
      {"update_replaces_the_logs_by_a_file", {{F + "a", "a"}, {F + "logs", "x"}}},
      {"update_event_log_is_a_directory", {{F + "a", "a"}, {F + "logs/event.log/"}}},
      {"update_error_log_is_a_directory_and_the_marker_fails",
       {{F + "logs/error.log/"}, {F + "environment", "x"}}},
      {"update_marker_is_a_directory", {{F + "environment/recentlyupdated/"}}},
      {"update_replaces_the_logs_and_the_marker_directory_by_files",
       {{F + "logs", "x"}, {F + "environment", "y"}}},
      {"link_logs_dangling",
       {{F + "a", "a"}},
       [](const fs::path& root) {
         fs::remove_all(root / "logs");
         fs::create_directory_symlink("missing", root / "logs");
       }},
      {"link_marker_directory_dangling",
       {{F + "a", "a"}},
       [](const fs::path& root) { fs::create_directory_symlink("missing", root / "environment"); }},
      // ---- links in the install root ----
      {"link_dangling_into_a_missing_directory",
       {{F + "a", "a"}, {"notes.txt", "x"}},
       [](const fs::path& root) { fs::create_symlink("missing/notes.txt", root / "notes.txt"); }},
      {"link_to_a_directory_that_the_archive_creates",
       {{F + "a", "a"}, {"inside/"}, {"in/x", "x"}},
       [](const fs::path& root) { fs::create_directory_symlink("inside", root / "in"); }},
      {"link_update_folder_to_the_root",
       {{F + "a", "a"}},
       [](const fs::path& root) { fs::create_directory_symlink(".", root / "tarnwick_update_3"); }},
      {"link_update_folder_to_the_parent",
       {{F + "a", "a"}},
       [](const fs::path& root) {
         fs::create_directory_symlink("..", root / "tarnwick_update_3");
       }},
      // ---- the updater's own entries ----
      {"link_merge_replaced_to_a_directory_outside",
       {{F + "a", "a"}, {"assets/x", "x"}},
       [](const fs::path& root) {
         make_file(root.parent_path() / "outside" / "assets");
         fs::create_directory(root / ".tarnwick-merge");
         const std::vector<fs::path> names = {"assets"};
         updater::record_in_journal(root / ".tarnwick-merge", names);
         fs::create_directory_symlink("../../outside", root / ".tarnwick-merge" / "replaced");
       }},
      {"link_merge_journal_naming_a_planted_entry",
       {{F + "a", "a"}, {"assets/x", "x"}},
       [](const fs::path& root) {
         fs::create_directories(root.parent_path() / "outside" / "assets");
         make_file(root / ".tarnwick-merge" / "replaced" / "assets");
         fs::create_directory_symlink("../../outside", root / ".tarnwick-merge" / "journal");
       }},
      {"lock_path_an_empty_directory",
       {{F + "a", "a"}},
       [](const fs::path& root) { fs::create_directory(root / ".tarnwick-updater.lock"); }},
      {"lock_path_a_directory_holding_entries",
       {{F + "a", "a"}},
       [](const fs::path& root) { make_file(root / ".tarnwick-updater.lock" / "notes.txt"); }},
      {"link_lock_into_a_missing_directory",
       {{F + "a", "a"}},
       [](const fs::path& root) {
         fs::create_symlink("missing/lock", root / ".tarnwick-updater.lock");
       }},
      {"link_lock_to_a_file_outside",
       {{F + "a", "a"}},
       [](const fs::path& root) {
         make_file(root.parent_path() / "outside.lock");
         fs::create_symlink("../outside.lock", root / ".tarnwick-updater.lock");
       }},
      {"link_update_folder_to_a_directory_it_replaces",
       {{F + "assets/y", "y"}},
       [](const fs::path& root) {
         make_file(root / "assets" / "x");
         fs::create_directory_symlink("assets", root / "tarnwick_update_3");
       }},
  };
}

class Built : public testing::TestWithParam<BuiltCase> {};

TEST_P(Built, Verdict) {
  // The rows named link_* lay symbolic links into the install root.
  if (GetParam().label.starts_with("link_") && !test_support::can_create_symlinks()) {
    GTEST_SKIP() << test_support::NO_SYMLINKS;
  }
  if (GetParam().label.starts_with("game_") && platform::host_os == platform::Os::windows) {
    GTEST_SKIP() << "Windows and Wine word a failure to start otherwise, and Wine starts scripts";
  }
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  GetParam().prepare(root.path());
  const fs::path archive = dir.path() / "built.zip";
  check_test::write_file(archive, check_test::archive_bytes(GetParam().members));
  expect_verdict_matches_updater(archive, root);
}

INSTANTIATE_TEST_SUITE_P(Differential, Built, testing::ValuesIn(built_cases()),
                         [](const testing::TestParamInfo<BuiltCase>& row) {
                           return row.param.label;
                         });

#ifdef _WIN32
// Names that reach an entry of the root by its short 8.3 alias: the updater refuses them, in the
// extraction (a member outside the update folder) and in the merge (an update entry).
TEST(DifferentialShortAlias, VerdictIsTheUpdatersOutcome) {
  for (const bool in_update_folder : {false, true}) {
    SCOPED_TRACE(in_update_folder ? "update entry" : "member");
    const test_support::TempDir dir;
    const test_support::InstallRoot root(dir.path() / "root");
    check_test::write_file(root / "savegames_of_player" / "slot1.sav", "the player's game");
    const auto alias = test_support::short_name(root / "savegames_of_player");
    if (!alias) GTEST_SKIP() << "this volume makes no short names";
    const std::string name = fs::path(*alias).string();
    const fs::path archive = dir.path() / "built.zip";
    check_test::write_file(
        archive, check_test::archive_bytes(
                     {{F + "a", "a"}, {(in_update_folder ? F : "") + name + "/slot1.sav", "x"}}));
    expect_verdict_matches_updater(archive, root);
    EXPECT_EQ(check_test::read_file(root / "savegames_of_player" / "slot1.sav"),
              "the player's game");
  }
}
#endif

// Two update folders whose merges end differently: which one the updater takes depends on the
// order in which the file system lists them, and the verdict says so, with both endings. The
// run ends as one of them.
TEST(DifferentialCandidates, AVerdictThatDependsOnTheListingNamesTheRunsEnding) {
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  const fs::path archive = dir.path() / "built.zip";
  check_test::write_file(
      archive, check_test::archive_bytes(
                   {{"tarnwick_update_a/x", "x"}, {"tarnwick_update_b/update.zip/y", "y"}}));
  const check::CheckResult result = check::check_update(archive, root.path());
  ASSERT_EQ(result.verdict.depends_on_listing.size(), 2U);
  EXPECT_EQ(result.exit_status(), 1);

  fs::copy_file(archive, root / "update.zip");
  const check_test::UpdaterRun run = check_test::run_updater(root);
  const bool installed = std::ranges::find(run.events, INSTALLED) != run.events.end();
  const auto ending = std::ranges::find_if(
      result.verdict.depends_on_listing, [&](const check::Verdict::Alternative& alternative) {
        return installed ? alternative.outcome == check::Outcome::installs
                         : run.errors == std::vector<std::string>{alternative.log_line};
      });
  EXPECT_NE(ending, result.verdict.depends_on_listing.end());
}

// The updater's own leftovers that the run removes are listed, and are what the run removes: an
// interrupted merge's work folder, and pending files in the directories the extraction enters.
// A name of another form, and a directory the extraction does not enter, keep theirs.
TEST(DifferentialLeftovers, TheListedLeftoversAreThoseTheRunRemoves) {
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  set_aside(root.path(), "assets", "assets");
  make_file(root / ".extract-0123456789abcdef.part");
  make_file(root / "data" / ".extract-00000000000000ff.part");
  const std::vector<fs::path> kept = {root / ".extract-0123.part",
                                      root / "unvisited" / ".extract-0000000000000001.part"};
  for (const fs::path& path : kept) make_file(path);
  const fs::path archive = dir.path() / "built.zip";
  check_test::write_file(archive, check_test::archive_bytes({{F + "a", "a"}, {"data/x", "x"}}));

  const check::CheckResult result = check::check_update(archive, root.path());
  EXPECT_EQ(result.verdict.removed_leftovers,
            (std::vector<std::string>{".tarnwick-merge", ".extract-0123456789abcdef.part",
                                      "data/.extract-00000000000000ff.part"}));
  fs::copy_file(archive, root / "update.zip");
  const check_test::UpdaterRun run = check_test::run_updater(root);
  ASSERT_EQ(run.exit_status, 0);
  for (const std::string& path : result.verdict.removed_leftovers) {
    EXPECT_FALSE(fs::exists(root / path)) << path;
  }
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  // Without an install root there is nothing to remove.
  EXPECT_TRUE(check::check_update(archive, std::nullopt).verdict.removed_leftovers.empty());
}

// An update.zip that is a link to nothing: no archive waits, for the updater as for the check.
TEST(DifferentialDanglingArchive, NoArchiveWaits) {
  if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  fs::create_symlink(dir.path() / "gone.zip", root / "update.zip");
  const check::CheckResult result = check::check_update(root / "update.zip", root.path());
  const check_test::UpdaterRun run = check_test::run_updater(root);
  EXPECT_EQ(result.verdict.outcome, check::Outcome::failure);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.errors, std::vector<std::string>{result.verdict.log_line});
}

// The texts name the install root's paths as the updater does, even where the archive's own path
// begins like the root's.
TEST(DifferentialTexts, AnArchiveWhosePathBeginsTheRootsIsNotSpelledIntoIt) {
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  const fs::path archive = dir.path() / "ro";
  check_test::write_file(archive, check_test::archive_bytes({{F + "a", "a"}, {F + "a/b", "b"}}));
  expect_verdict_matches_updater(archive, root);
}

// Without an install root the verdict is the one for an empty root, its texts naming a stand-in.
TEST(EmptyInstallRoot, VerdictNamesTheStandInRoot) {
  const test_support::TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  check_test::write_file(archive, check_test::archive_bytes({{F + "a", "a"}, {F + "a/b", "b"}}));
  const check::CheckResult result = check::check_update(archive, std::nullopt);
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(result.verdict.log_line, "Failed to unpack update: <install root>" + separator +
                                         "tarnwick_update_3" + separator + "a: Not a directory");
  ASSERT_TRUE(result.verdict.member);
  EXPECT_EQ(result.verdict.member->name, F + "a/b");
}

}  // namespace
