// The update-check program as a build pipeline runs it: its exit status (0 installs cleanly, 1
// would fail or a wrong command line, 2 installs with warnings, 3 installs and loses the players'
// data), its text and JSON reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check_test_support.hpp"
#include "check/printable.hpp"
#include "platform/platform.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using check_test::Member;

const std::string F = "tarnwick_update_5/";
// The separator of paths in the updater's messages, as the text report shows it (a backslash
// escaped).
const std::string SEPARATOR =
    check::printable(std::string(1, static_cast<char>(fs::path::preferred_separator)));

struct ProgramCase {
  std::string label;
  std::vector<Member> members;         // written to a.zip; no members: no archive is written
  std::vector<std::string> arguments;  // "ARCHIVE" and "ROOT" stand for the paths
  int exit_status;
  std::vector<std::string> out_holds;
  std::vector<std::string> err_holds = {};
};

// Rows are reported by their label.
void PrintTo(const ProgramCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<ProgramCase> cases() {
  const std::vector<Member> clean = {{F}, {F + "assets/a.txt", "a"}};
  return {
      {"installs_cleanly",
       clean,
       {"ARCHIVE"},
       0,
       {"Verdict: the updater installs this archive",
        "It logs: Update unpacked and merged successfully!", "Findings", "  none",
        "installs, nothing to warn about (exit status 0)"}},
      {"installs_with_warnings",
       {{F + "a", "a"}, {"readme.txt", "r"}},
       {"ARCHIVE"},
       2,
       {"[Linux, Windows] \"readme.txt\": lies outside the update folder", "(exit status 2)"}},
      {"loud_warning_loses_player_data",
       {{F + "saves/constants/music_volume", "1"}},
       {"ARCHIVE"},
       3,
       {"!! WARNING [Linux, Windows]", "the players' saved settings are lost",
        "installs, and the players LOSE DATA; 1 warning (exit status 3)"}},
      {"help_gives_every_status",
       {},
       {"--help"},
       0,
       {"  0  the updater installs it", "  1  the updater would fail", "  2  the updater installs",
        "  3  the updater installs it, and the players lose data"}},
      {"merge_plan_lists_removed_files",
       clean,
       {"ARCHIVE", "ROOT"},
       2,
       {"replace  assets (directory -> directory)", "removed  assets/old.txt"}},
      {"would_fail",
       {{F + "a", "a"}, {F + "a/b", "b"}},
       {"ARCHIVE", "ROOT"},
       1,
       {"the updater FAILS", SEPARATOR + "tarnwick_update_5" + SEPARATOR + "a: Not a directory",
        "(exit status 1)"}},
      {"json_report",
       {{F + "a", "a"}, {"readme.txt", "r"}},
       {"--json", "ARCHIVE"},
       2,
       {"{\"archive\": ", "\"outcome\": \"installs\"", "\"kind\": \"outside_folder\"",
        "\"platforms\": [\"linux\", \"windows\"]", "\"exit_status\": 2}"}},
      {"usage_without_arguments", {}, {}, 1, {}, {"update-check: expected an archive", "usage:"}},
      {"usage_with_unknown_option", clean, {"--fast", "ARCHIVE"}, 1, {}, {"unknown option --fast"}},
      {"usage_with_missing_archive", {}, {"ARCHIVE"}, 1, {}, {"no archive at "}},
      {"usage_with_root_no_directory", clean, {"ARCHIVE", "ARCHIVE"}, 1, {}, {"is no directory"}},
  };
}

class Program : public testing::TestWithParam<ProgramCase> {};

TEST_P(Program, ExitStatusAndReport) {
  const ProgramCase& row = GetParam();
  const test_support::TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  const fs::path root = dir.path() / "root";
  check_test::write_file(root / "assets" / "old.txt", "old");
  if (!row.members.empty()) {
    check_test::write_file(archive, check_test::archive_bytes(row.members));
  }
  std::vector<std::string> arguments;
  for (const std::string& argument : row.arguments) {
    arguments.push_back(argument == "ARCHIVE" ? archive.string()
                        : argument == "ROOT"  ? root.string()
                                              : argument);
  }
  const check_test::ProgramRun run = check_test::run_update_check(arguments);
  EXPECT_EQ(run.exit_status, row.exit_status) << run.out << run.err;
  for (const std::string& text : row.out_holds) {
    EXPECT_NE(run.out.find(text), std::string::npos) << "missing: " << text << "\n" << run.out;
  }
  for (const std::string& text : row.err_holds) {
    EXPECT_NE(run.err.find(text), std::string::npos) << "missing: " << text << "\n" << run.err;
  }
  if (row.err_holds.empty()) {
    EXPECT_EQ(run.err, "");  // no progress line off a terminal
  }
}

// Windows hands a program's narrow arguments over in the legacy code page, which spells no
// "ö" in some locales and no "東" in most: a root that the updater installs into must be one
// that update-check can read.
TEST(ProgramArguments, PathsBeyondTheLegacyCodePageAreTakenWhole) {
  const test_support::TempDir dir;
  const fs::path folder = dir.path() / platform::to_fs_path("J\xc3\xb6rg \xe6\x9d\xb1");
  const fs::path archive = folder / "a.zip";
  const fs::path root = folder / "root";
  fs::create_directories(root);
  check_test::write_file(archive, check_test::archive_bytes({{F}, {F + "a.txt", "a"}}));

  const check_test::ProgramRun run =
      check_test::run_update_check({platform::to_utf8(archive), platform::to_utf8(root)});

  // Installs, with the warning that the root holds no game to start.
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("Install root:  " + check::printable(platform::to_utf8(root))),
            std::string::npos)
      << run.out;
}

// A name with a line break stays on the report's "It logs:" line, escaped as the log holds it.
TEST(ProgramOutput, ALineBreakInANameStaysOnTheLogLine) {
  const test_support::TempDir dir;
  const fs::path archive = dir.path() / "a.zip";
  check_test::write_file(
      archive, check_test::archive_bytes({{F + "a", "a"}, {F + "f\nx", "x"}, {F + "f\nx/y", "y"}}));
  const check_test::ProgramRun run = check_test::run_update_check({platform::to_utf8(archive)});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("  It logs: Failed to unpack update: <install root>" + SEPARATOR +
                         "tarnwick_update_5" + SEPARATOR + "f\\nx: "),
            std::string::npos)
      << run.out;
}

#ifndef _WIN32
// Names in the install root that are no UTF-8 (Linux allows any bytes) reach the JSON report
// as U+FFFD: the report stays valid JSON.
TEST(ProgramOutput, UndecodableNamesOfTheRootLeaveTheJsonValid) {
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "assets");
  check_test::write_file(root / "assets" / "old\xff.png", "old");
  const fs::path archive = dir.path() / "a.zip";
  check_test::write_file(archive, check_test::archive_bytes({{F + "assets/new.png", "n"}}));
  const check_test::ProgramRun run =
      check_test::run_update_check({"--json", platform::to_utf8(archive), platform::to_utf8(root)});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_TRUE(platform::is_valid_utf8(run.out)) << run.out;
  EXPECT_NE(run.out.find("\"assets/old\\ufffd.png\""), std::string::npos) << run.out;
}
#endif

#ifndef _WIN32
// Names that a terminal would act on (ESC, CR, LF, a right-to-left override) in members, in the
// update folder's name and in the install root's path reach the text report escaped: each line of
// the report is one line, holding no control character, and each name is shown by its escapes.
TEST(ProgramOutput, ControlCharactersInNamesAreShownEscaped) {
  const std::string folder = "tarnwick_update\x1b[2J\r\n\xe2\x80\xae";
  const std::string folder_shown = "tarnwick_update\\x1b[2J\\r\\n\\u202e";
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root\x1b]0;x\x07\n";
  fs::create_directories(root / "assets");
  const fs::path archive = dir.path() / "a.zip";
  check_test::write_file(archive,
                         check_test::archive_bytes({{folder + "/"},
                                                    {folder + "/assets/a\x1b[31m.png", "a"},
                                                    {folder + "/b\r\n.txt", "b"},
                                                    {folder + "/\xe2\x80\xaetxt.exe", "c"}}));

  const check_test::ProgramRun run =
      check_test::run_update_check({platform::to_utf8(archive), platform::to_utf8(root)});

  const std::vector<std::string> lines = test_support::text_lines(run.out);
  const auto has_line = [&](const std::string& line) {
    return std::ranges::find(lines, line) != lines.end();
  };
  EXPECT_TRUE(has_line("Install root:  " + dir.path().string() + "/root\\x1b]0;x\\x07\\n"))
      << run.out;
  EXPECT_TRUE(
      has_line("Update folder: Linux \"" + folder_shown + "\", Windows \"" + folder_shown + "\""))
      << run.out;
  EXPECT_TRUE(has_line("Merge plan: each entry of \"" + folder_shown +
                       "\" replaces the install root's, whole"))
      << run.out;
  EXPECT_TRUE(has_line("     add      b\\r\\n.txt (file)")) << run.out;
  EXPECT_TRUE(has_line("     add      \\u202etxt.exe (file)")) << run.out;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of(std::string("\x00\x01\x07\x1b\r\x7f", 6)), std::string::npos)
        << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(UpdateCheck, Program, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<ProgramCase>& row) {
                           return row.param.label;
                         });

}  // namespace
