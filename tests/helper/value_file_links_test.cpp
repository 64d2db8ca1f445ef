// A value file that is a symbolic link is written where the link leads, as opening it for
// writing would: the link stays, and a link that dangles gets its target created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helper.hpp"
#include "support/symlinks.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;

class ValueFileLinks : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
    fs::create_directory("logs");
    fs::create_directory("environment");
    fs::create_directory("store");
  }
  test_support::TempCwd cwd_;
};

TEST_F(ValueFileLinks, ADanglingLinkGetsItsTargetCreatedAndStays) {
  fs::create_symlink("../store/hop", "environment/recentlyupdated");
  fs::create_symlink("marker", "store/hop");
  helper::write_envar_to_file("recentlyupdated", "true");
  EXPECT_EQ(test_support::read_all("store/marker"), "true");
  EXPECT_EQ(fs::read_symlink("environment/recentlyupdated"), "../store/hop");
  EXPECT_EQ(helper::read_envar_from_file("recentlyupdated"), "true");
}

TEST_F(ValueFileLinks, ALinkIntoAMissingDirectoryIsAWriteFailureAndStays) {
  fs::create_symlink("../nowhere/marker", "environment/recentlyupdated");
  helper::write_envar_to_file("recentlyupdated", "true");
  EXPECT_FALSE(fs::exists("nowhere"));
  EXPECT_TRUE(fs::is_symlink("environment/recentlyupdated"));
  const std::string errors = test_support::read_all("logs/error.log");
  EXPECT_NE(errors.find("Error writing to file: environment/recentlyupdated: "
                        "No such file or directory"),
            std::string::npos)
      << errors;
}

}  // namespace
