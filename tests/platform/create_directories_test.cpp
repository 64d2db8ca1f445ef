// Directory creation tells whether it made the directory itself: a directory that stands there
// already, as when another process made it a moment before, is accepted but not reported as
// made, so that no one logs a creation that did not happen.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

TEST(CreateDirectories, ReportsOnlyADirectoryItMadeItself) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "saves" / "constants";
  EXPECT_TRUE(platform::create_directories_or_throw(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(platform::create_directories_or_throw(path));
}

}  // namespace
