// Setting the game executable's mode before its start; on Windows, which has no execute bits,
// that step leaves the file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_all;
using test_support::TempDir;
using test_support::write_all;

// Windows has no execute bits; the tests after these show what the step does there.
constexpr const char* NO_MODE = "Windows has no execute bits to set";

TEST(MakeExecutable, SetsExactly755WhateverTheModeWas) {
  if (platform::host_os == platform::Os::windows) GTEST_SKIP() << NO_MODE;
  const TempDir dir;
  const fs::path file = dir.path() / "tarnwick";
  write_all(file, "#!/bin/sh\n");
  for (const unsigned before : {0000U, 0644U, 0777U, 02755U, 04711U, 01777U, 06777U}) {
    fs::permissions(file, static_cast<fs::perms>(before));
    platform::make_executable(file);
    EXPECT_EQ(mode_of(file), 0755U) << "from mode 0" << std::oct << before;
  }
}

TEST(MakeExecutable, FollowsASymbolicLink) {
  if (const auto reason = test_support::no_symbolic_links()) GTEST_SKIP() << *reason;
  const TempDir dir;
  write_all(dir.path() / "real", "#!/bin/sh\n");
  fs::permissions(dir.path() / "real", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real", dir.path() / "tarnwick");

  platform::make_executable(dir.path() / "tarnwick");

  EXPECT_EQ(mode_of(dir.path() / "real"), 0755U);
}

TEST(MakeExecutable, AMissingFileFailsNamingIt) {
  if (platform::host_os == platform::Os::windows) GTEST_SKIP() << NO_MODE;
  const TempDir dir;
  const fs::path missing = dir.path() / "tarnwick";
  try {
    platform::make_executable(missing);
    FAIL() << "no failure for a missing file";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(std::string(failure.what()), missing.string() + ": No such file or directory");
  }
}

#ifdef _WIN32

TEST(MakeExecutable, OnWindowsChangesNeitherAttributesNorContent) {
  const TempDir dir;
  const fs::path file = dir.path() / "tarnwick";
  write_all(file, "MZ");
  for (const fs::perms before : {fs::perms::owner_read, fs::perms::owner_all}) {
    fs::permissions(file, before);
    const unsigned mode = mode_of(file);
    platform::make_executable(file);
    EXPECT_EQ(mode_of(file), mode) << "from mode 0" << std::oct << mode;
  }
  fs::permissions(file, fs::perms::owner_all);
  EXPECT_EQ(read_all(file), "MZ");
}

TEST(MakeExecutable, OnWindowsAMissingFileIsNoFailure) {
  // The launch tests for the file before; the start itself reports a missing one.
  const TempDir dir;
  EXPECT_NO_THROW(platform::make_executable(dir.path() / "tarnwick"));
  EXPECT_FALSE(fs::exists(dir.path() / "tarnwick"));
}

#endif

}  // namespace
