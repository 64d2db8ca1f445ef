// Setting the game executable's mode before its start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "install_root.hpp"
#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_all;
using updater_test::mode_of;

TEST(MakeExecutable, SetsExactly755WhateverTheModeWas) {
  const TempDir dir;
  const fs::path file = dir.path() / "tarnwick";
  write_all(file, "#!/bin/sh\n");
  for (const unsigned before : {0000U, 0644U, 0777U, 02755U, 04711U, 01777U, 06777U}) {
    ASSERT_EQ(::chmod(file.c_str(), before), 0);
    platform::make_executable(file);
    EXPECT_EQ(mode_of(file), 0755U) << "from mode 0" << std::oct << before;
  }
}

TEST(MakeExecutable, FollowsASymbolicLink) {
  const TempDir dir;
  write_all(dir.path() / "real", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir.path() / "real").c_str(), 0600), 0);
  fs::create_symlink("real", dir.path() / "tarnwick");

  platform::make_executable(dir.path() / "tarnwick");

  EXPECT_EQ(mode_of(dir.path() / "real"), 0755U);
}

TEST(MakeExecutable, AMissingFileFailsNamingIt) {
  const TempDir dir;
  const fs::path missing = dir.path() / "tarnwick";
  try {
    platform::make_executable(missing);
    FAIL() << "no failure for a missing file";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(std::string(failure.what()), missing.string() + ": No such file or directory");
  }
}

}  // namespace
