// Entries planted in the install root's work folder, where a signed updater runs with rights
// that whoever planted them lacks: the recovery of an interrupted merge runs before the archive's
// signature is checked, so it must follow no link out of the install root and install nothing
// that the merge did not set aside, whether the signature then passes or fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "check/check_test_support.hpp"
#include "support/build_path.hpp"
#include "support/install_root.hpp"
#include "support/symlinks.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"

namespace {

namespace fs = std::filesystem;

const std::string WORK = ".tarnwick-merge";

fs::path fixture(const std::string& name) {
  return test_support::build_path(SIGNED_FIXTURES_DIR) / name;
}

struct Planted {
  std::string label;
  // Lays out the work folder in `root`, with links into `outside`.
  std::function<void(const fs::path& root, const fs::path& outside)> plant;
  bool needs_symbolic_links = true;
};

void PrintTo(const Planted& row, std::ostream* out) {
  *out << row.label;
}

// A link at `part` of the work folder (WORK itself, or a part in it) to `outside`.
std::function<void(const fs::path&, const fs::path&)> link_at(const std::string& part) {
  return [part](const fs::path& root, const fs::path& outside) {
    fs::create_directories((root / part).parent_path());
    fs::create_directory_symlink(outside, root / part);
  };
}

std::vector<Planted> planted() {
  return {
      {"work_folder", link_at(WORK)},
      {"replaced", link_at(WORK + "/replaced")},
      {"incoming", link_at(WORK + "/incoming")},
      {"leftover", link_at(WORK + "/leftover")},
      {"journal",
       [](const fs::path& root, const fs::path& outside) {
         check_test::write_file(root / WORK / "replaced" / "saves", "planted");
         link_at(WORK + "/journal")(root, outside);
       }},
      // The install root lacks the name: the recovery used to move it in.
      {"entry_in_replaced",
       [](const fs::path& root, const fs::path&) {
         check_test::write_file(root / WORK / "replaced" / "saves", "planted");
         check_test::write_file(root / WORK / "replaced" / "bin" / "run.sh", "planted");
       },
       false},
  };
}

// What stands outside the install root: names the recovery would act on through a link.
void lay_out_outside(const fs::path& outside) {
  for (const std::string name : {"saves", "replaced", "journal", "incoming", "leftover"}) {
    check_test::write_file(outside / name / "file", "not the updater's");
  }
  fs::create_directories(outside / "journal" / "saves");
}

class PlantedInTheWorkFolder : public testing::TestWithParam<Planted> {};

TEST_P(PlantedInTheWorkFolder, NothingOutsideChangesAndNothingPlantedIsInstalled) {
  const Planted& row = GetParam();
  if (row.needs_symbolic_links && !test_support::can_create_symlinks()) {
    GTEST_SKIP() << test_support::NO_SYMLINKS;
  }
  for (const bool signed_by_key : {true, false}) {
    SCOPED_TRACE(signed_by_key ? "signed" : "signature of another archive");
    const test_support::TempDir outside;
    lay_out_outside(outside.path());
    const test_support::Tree before = test_support::tree_of(outside.path());
    const test_support::InstallRoot root(test_support::InstallRoot::Updater{SIGNED_UPDATER_BINARY});
    fs::copy_file(fixture("update.zip"), root / "update.zip");
    fs::copy_file(fixture(signed_by_key ? "update.zip.minisig" : "another.zip.minisig"),
                  root / "update.zip.minisig");
    row.plant(root.path(), outside.path());

    const check_test::UpdaterRun run = check_test::run_updater(root);

    EXPECT_EQ(run.exit_status, signed_by_key ? 0 : 1);
    EXPECT_EQ(fs::exists(root / "version.txt"), signed_by_key);
    EXPECT_EQ(test_support::tree_of(outside.path()), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / WORK)));
    EXPECT_FALSE(fs::exists(root / "saves"));
    EXPECT_FALSE(fs::exists(root / "bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedInTheWorkFolder, testing::ValuesIn(planted()),
                         [](const testing::TestParamInfo<Planted>& row) {
                           return row.param.label;
                         });

}  // namespace
