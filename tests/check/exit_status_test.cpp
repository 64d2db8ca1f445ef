// update-check's exit status, for a build pipeline to tell the warnings apart: 3 only where the
// players lose data, whether a finding or the merge plan against an install root shows it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check/check.hpp"

namespace {

using check::EntryKind;
using check::FindingKind;

// Rows differ only in the kind and the player-data flag; the platform, member and text are the
// same for all, so they cannot explain a different status.
check::PlatformFinding finding(FindingKind kind, bool loses_player_data) {
  return {{kind, platform::Os::posix, "tarnwick_update/x", "text", loses_player_data}, true, true};
}

check::MergePlan plan(std::vector<check::PlanEntry> entries, std::vector<std::string> removed) {
  return {"tarnwick_update", std::move(entries), std::move(removed)};
}

struct StatusCase {
  std::string label;
  std::vector<check::PlatformFinding> findings;
  // With nullopt there is no merge plan, so the findings alone must produce the status.
  std::optional<check::MergePlan> merge_plan;
  // 0, 2 or 3 in this table; 1 belongs to a failed check and has its own test below.
  int exit_status;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase.
void PrintTo(const StatusCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<StatusCase> cases() {
  // The first kind is what the install root holds, the second what the update brings: the added
  // environment folder below goes from none to directory. A directory over a directory gives 0 by
  // itself, and 2 once a removed asset is listed.
  const check::PlanEntry assets{"assets", EntryKind::directory, EntryKind::directory};
  return {
      {"nothing_to_warn_about", {}, plan({assets}, {}), 0},
      {"removes_a_retired_asset", {}, plan({assets}, {"assets/retired.txt"}), 2},
      {"replaces_the_updater",
       {finding(FindingKind::replaces_protected, false)},
       plan({{"updater", EntryKind::file, EntryKind::file}}, {}),
       2},
      {"replaces_the_saves", {finding(FindingKind::replaces_protected, true)}, std::nullopt, 3},
      {"overwrites_a_save_from_outside_the_folder",
       {finding(FindingKind::outside_folder, true)},
       std::nullopt,
       3},
      // The plan alone: the root's own entries, whatever the findings said.
      {"plan_replaces_the_logs",
       {},
       plan({{"logs", EntryKind::directory, EntryKind::file}}, {}),
       3},
      {"plan_adds_an_environment_folder",
       {},
       plan({{"environment", EntryKind::none, EntryKind::directory}}, {}),
       2},
      {"plan_drops_a_players_file",
       {},
       plan({{"saves", EntryKind::directory, EntryKind::directory}}, {"saves/slot1.sav"}),
       3},
  };
}

class ExitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, TellsPlayerDataFromOtherWarnings) {
  // The verdict keeps its default outcome, which must not be a failure for these rows to pass.
  check::CheckResult result;
  result.findings = GetParam().findings;
  result.merge_plan = GetParam().merge_plan;
  EXPECT_EQ(result.exit_status(), GetParam().exit_status);
}

// A failure comes first: the update does not install.
TEST(ExitStatusOfAFailure, IsOneEvenWhereThePlayersWouldLoseData) {
  check::CheckResult result;
  // The same finding yields 3 in the replaces_the_saves row, so only the outcome set next can turn
  // it into 1.
  result.findings = {finding(FindingKind::replaces_protected, true)};
  result.verdict.outcome = check::Outcome::failure;
  EXPECT_EQ(result.exit_status(), 1);
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, ExitStatus, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<StatusCase>& row) {
                           // The label becomes part of the test's name, so each must be unique and
                           // use only letters, digits and underscores.
                           return row.param.label;
                         });

}  // namespace
