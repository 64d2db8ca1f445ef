// The exclusive lock on a file: one holder at a time, across processes and within one (each
// lock is its own open of the file), given up when its handle closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;

TEST(LockExclusively, OneHolderAtATimeUntilItsHandleCloses) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";

  std::optional<platform::FileHandle> first = platform::lock_exclusively(lock_file);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::is_regular_file(lock_file)) << "created when missing";
  EXPECT_FALSE(platform::lock_exclusively(lock_file).has_value()) << "taken while held";

  first.reset();
  EXPECT_TRUE(platform::lock_exclusively(lock_file).has_value()) << "free once the holder closed";
}

TEST(LockExclusively, AFileThatCannotBeCreatedIsAFailureNamingIt) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "missing" / "run.lock";
  try {
    (void)platform::lock_exclusively(lock_file);
    FAIL() << "no failure";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(failure.what()).find(platform::to_utf8(lock_file)), std::string::npos)
        << failure.what();
  }
}

}  // namespace
