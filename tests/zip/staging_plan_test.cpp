// The plan of the staging area: which members of the emptied update folders are written in place
// by the workers, and which directories are made ahead of the members' turns. Every member that
// could meet another under a folding file system keeps its turn, so that the outcome stays that
// of extracting one member after another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip/member_path.hpp"
#include "zip/staging_plan.hpp"

namespace {

struct PlanCase {
  const char* label;
  std::vector<std::string> names;  // the members, in archive order
  // Per member: "P" in place, "T" its turn, with the number of directory parts made ahead.
  std::vector<std::string> expected;
};

std::vector<std::string> described(const zip::StagingPlan& plan) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < plan.in_place.size(); ++i) {
    rows.push_back((plan.in_place[i] ? "P" : "T") + std::to_string(plan.ahead[i]));
  }
  return rows;
}

class StagingPlanRows : public testing::TestWithParam<PlanCase> {};

TEST_P(StagingPlanRows, KeepsTheTurnOfEveryMemberThatMayMeetAnother) {
  const PlanCase& row = GetParam();
  std::vector<std::vector<std::string>> parts;
  parts.reserve(row.names.size());
  std::vector<zip::StagedPath> paths;
  for (const std::string& name : row.names) {
    parts.push_back(zip::member_path_parts(name, platform::Os::posix));
    paths.push_back({.parts = parts.back(), .refused = false, .directory = name.ends_with('/')});
  }
  const std::vector<std::string> staging = {"tarnwick_update"};
  EXPECT_EQ(described(zip::plan_staging(paths, staging)), row.expected);
}

const PlanCase PLAN_CASES[] = {
    {"FilesInTheFolder",
     {"tarnwick_update/a.txt", "tarnwick_update/d/b.txt", "tarnwick_update/d/"},
     {"P1", "P2", "T2"}},
    {"OutsideTheFolder", {"assets/a.txt", "tarnwick_update/a.txt", "top.txt"}, {"T0", "P1", "T0"}},
    {"SameName",
     {"tarnwick_update/a.txt", "tarnwick_update/b.txt", "tarnwick_update/a.txt"},
     {"T1", "P1", "T1"}},
    {"CaseOnlyPair", {"tarnwick_update/Read.me", "tarnwick_update/READ.ME"}, {"T1", "T1"}},
    {"TrailingDotsAndSpaces",
     {"tarnwick_update/a", "tarnwick_update/a. ", "tarnwick_update/b"},
     {"T1", "T1", "P1"}},
    // The directory d is named as a file too: nothing below it is made ahead.
    {"DirectoryAndFileOfOneName",
     {"tarnwick_update/d", "tarnwick_update/d/", "tarnwick_update/d/x", "tarnwick_update/e/x"},
     {"T1", "T1", "T1", "P2"}},
    {"FileWhereADirectoryGoesCaseFolded",
     {"tarnwick_update/D/x", "tarnwick_update/d"},
     {"T1", "T1"}},
    // One directory spelt two ways: made ahead, in order, and the files in it go in place.
    {"OneDirectoryTwoSpellings",
     {"tarnwick_update/Data/x", "tarnwick_update/data/y"},
     {"P2", "P2"}},
    {"AliasLikeName", {"tarnwick_update/a.txt", "tarnwick_update/LONGNA~1.TXT"}, {"T0", "T0"}},
    {"BeyondAscii",
     {"tarnwick_update/a.txt", "tarnwick_update/\xc3\xa9t\xc3\xa9.txt"},
     {"T0", "T0"}},
    {"FolderSpeltOtherwise", {"tarnwick_update/a.txt", "TARNWICK_UPDATE/b.txt"}, {"T0", "T0"}},
    {"FileNamedAsTheFolder", {"tarnwick_update", "tarnwick_update/a.txt"}, {"T0", "T0"}},
};

INSTANTIATE_TEST_SUITE_P(, StagingPlanRows, testing::ValuesIn(PLAN_CASES),
                         [](const testing::TestParamInfo<PlanCase>& row) {
                           return std::string(row.param.label);
                         });

TEST(StagingPlan, NothingGoesInPlaceWithoutAnEmptiedFolder) {
  const std::vector<std::string> parts = {"tarnwick_update", "a.txt"};
  const std::vector<zip::StagedPath> paths = {
      {.parts = parts, .refused = false, .directory = false}};
  EXPECT_EQ(described(zip::plan_staging(paths, {})), std::vector<std::string>{"T0"});
}

}  // namespace
