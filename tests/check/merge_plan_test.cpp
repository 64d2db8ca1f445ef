// The merge plan against a real run: for each prepared install root, the files the plan says
// the merge removes are exactly those that a run of the built updater then removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "check/check.hpp"
#include "check/check_test_support.hpp"
#include "support/install_root.hpp"
#include "support/symlinks.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"

namespace {

namespace fs = std::filesystem;
using check_test::Member;

const std::string F = "tarnwick_update_4/";
// What the run itself adds or consumes, beside the merge.
const std::vector<std::string> RUN_ENTRIES = {"logs", "updater", "update.zip", "environment"};

struct PlanCase {
  std::string label;
  std::vector<std::string> root_files;  // "path" or "path -> link target"
  std::vector<Member> members;
  std::vector<std::string> removed;  // expected, sorted
  std::vector<std::string> added;    // expected top-level entries added
};

void lay_out(const fs::path& root, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    const std::size_t arrow = file.find(" -> ");
    if (arrow == std::string::npos) {
      check_test::write_file(root / file, "old " + file + "\n");
    } else {
      const fs::path link = root / file.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(file.substr(arrow + 4), link);
    }
  }
}

// The files and links of `before` that `after` holds no file or link at, in path order.
std::vector<std::string> removed_files(const test_support::Tree& before,
                                       const test_support::Tree& after) {
  std::vector<std::string> removed;
  for (const auto& [path, value] : before) {
    const auto found = after.find(path);
    if (value != "dir" && (found == after.end() || found->second == "dir")) removed.push_back(path);
  }
  return removed;
}

// Rows are reported by their label.
void PrintTo(const PlanCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<PlanCase> cases() {
  return {
      {"assets_folder_lacking_files",
       {"assets/readme.txt", "assets/retired.txt", "assets/sub/old.png", "tarnwick"},
       {{F + "assets/readme.txt", "new"}, {F + "tarnwick", "game"}},
       {"assets/retired.txt", "assets/sub/old.png"},
       {}},
      {"assets_folder_complete",
       {"assets/a"},
       {{F + "assets/a", "a"}, {F + "assets/b", "b"}},
       {},
       {}},
      {"file_replaced_by_a_directory", {"data", "keep.txt"}, {{F + "data/x", "x"}}, {"data"}, {}},
      {"directory_replaced_by_a_file",
       {"data/x", "data/y/z"},
       {{F + "data", "d"}},
       {"data/x", "data/y/z"},
       {}},
      {"link_inside_a_replaced_directory",
       {"assets/a", "assets/current -> a"},
       {{F + "assets/a", "a"}},
       {"assets/current"},
       {}},
      {"entries_the_update_lacks_stay",
       {"saves/constants/music_volume", "other/x"},
       {{F + "assets/a", "a"}, {F + "new.txt", "n"}},
       {},
       {"assets", "new.txt"}},
      {"overwritten_outside_then_removed",
       {"assets/a", "assets/b"},
       {{"assets/b", "from outside"}, {F + "assets/a", "a"}},
       {"assets/b"},
       {}},
  };
}

class MergePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(MergePlan, RemovesWhatARunRemoves) {
  const PlanCase& row = GetParam();
  const bool has_links = std::ranges::any_of(
      row.root_files, [](const std::string& file) { return file.find(" -> ") != file.npos; });
  if (has_links && !test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  const test_support::TempDir dir;
  const test_support::InstallRoot root(dir.path() / "root");
  lay_out(root.path(), row.root_files);
  const fs::path archive = root / "update.zip";
  check_test::write_file(archive, check_test::archive_bytes(row.members));

  const check::CheckResult result = check::check_update(archive, root.path());
  ASSERT_TRUE(result.verdict.installs()) << result.verdict.log_line;
  ASSERT_TRUE(result.merge_plan);
  const std::vector<std::string>& planned = result.merge_plan->removed_files;
  EXPECT_EQ(planned, row.removed);
  std::vector<std::string> added;
  for (const check::PlanEntry& entry : result.merge_plan->entries) {
    if (entry.added()) added.push_back(entry.name);
  }
  std::ranges::sort(added);
  EXPECT_EQ(added, row.added);

  const test_support::Tree before = test_support::tree_of(root.path(), RUN_ENTRIES);
  const check_test::UpdaterRun run = check_test::run_updater(root);
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(planned, removed_files(before, test_support::tree_of(root.path(), RUN_ENTRIES)));
  // Most of these roots hold no game, which the run reports after the merge, as predicted. (A
  // game that is no program fails to start, which no check of the archive can see.)
  for (const std::string& line : result.verdict.later_errors) {
    EXPECT_NE(std::ranges::find(run.errors, line), run.errors.end()) << line;
  }
  EXPECT_EQ(result.warnings() > result.verdict.later_errors.size(), !planned.empty());
}

INSTANTIATE_TEST_SUITE_P(RealRun, MergePlan, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<PlanCase>& row) {
                           return row.param.label;
                         });

}  // namespace
