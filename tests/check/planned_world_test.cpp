// The plan's world where a signed update's record is written after the merge: the record goes
// into the marker's directory, and fails where the install root, as the merge leaves it, holds
// something else at either path. The run behind it needs a signed archive; the world is asked
// directly here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "check/check_test_support.hpp"
#include "check/planned_world.hpp"
#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;

struct RecordCase {
  std::string label;
  std::vector<std::string> directories;  // made under the install root
  std::vector<std::string> files;
  std::string failure;  // the failure's text after the install root; empty where it is written
};

void PrintTo(const RecordCase& row, std::ostream* out) {
  *out << row.label;
}

const std::string RECORD = platform::join_path("environment", "updatetimestamp");

class SignedRecord : public testing::TestWithParam<RecordCase> {};

TEST_P(SignedRecord, FailsWhereTheMergedRootHoldsNoPlaceForIt) {
  const test_support::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  for (const std::string& directory : GetParam().directories)
    fs::create_directories(root / directory);
  for (const std::string& file : GetParam().files) check_test::write_file(root / file, "x");
  check::PlannedTree tree(root, false);
  const std::string root_text = platform::to_utf8(root);
  check::PlannedWorld world(tree, {root_text, platform::join_path(root_text, "update.zip"), true},
                            root / "update.zip", {});
  std::string failure;
  try {
    world.record_update_timestamp(1700000000);
  } catch (const std::system_error& error) {
    failure = error.what();
  }
  EXPECT_EQ(failure, GetParam().failure.empty()
                         ? ""
                         : platform::join_path(root_text, GetParam().failure));
}

INSTANTIATE_TEST_SUITE_P(
    PlannedWorld, SignedRecord,
    testing::Values(
        RecordCase{"no_marker_directory_yet", {}, {}, ""},
        RecordCase{"marker_directory", {"environment"}, {}, ""},
        RecordCase{"record_replaced_before", {"environment"}, {RECORD}, ""},
        RecordCase{"file_for_the_directory", {}, {"environment"}, RECORD + ": Not a directory"},
        RecordCase{"directory_for_the_record",
                   {"environment/updatetimestamp"},
                   {},
                   RECORD + ": Is a directory"}),
    [](const testing::TestParamInfo<RecordCase>& row) { return row.param.label; });

}  // namespace
