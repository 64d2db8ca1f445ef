// The flushes that make an install durable. What reaches the disk only a power cut shows (the
// power-cut test does that); here, that each kind of entry can be flushed, that the failures
// are reported, and that flushing leaves the entry as it was.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_all;

TEST(FlushEntry, FlushesFilesAndDirectoriesAndReportsAMissingEntry) {
  const TempDir dir;
  write_all(dir.path() / "file", "data");
  fs::create_directory(dir.path() / "directory");
  const struct {
    const char* name;
    std::errc expected;  // std::errc() for none
  } cases[] = {{"file", std::errc()},
               {"directory", std::errc()},
               {".", std::errc()},
               {"missing", std::errc::no_such_file_or_directory}};
  for (const auto& row : cases) {
    const std::error_code error = platform::flush_entry(dir.path() / row.name);
    if (row.expected == std::errc()) {
      EXPECT_FALSE(error) << row.name << ": " << error.message();
    } else {
      EXPECT_EQ(error, row.expected) << row.name << ": " << error.message();
    }
  }
}

// A read-only file is flushed too, and stays read-only: Windows opens it for writing only once
// the attribute is cleared, which must be put back.
TEST(FlushEntry, AReadOnlyFileIsFlushedAndStaysReadOnly) {
  const TempDir dir;
  const fs::path file = dir.path() / "read-only";
  write_all(file, "data");
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_FALSE(platform::flush_entry(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(file, fs::perms::owner_all);
}

// A copy may hold links and special files, which have nothing to flush but their entry: a pipe
// opened to be flushed would wait for a writer for ever.
TEST(FlushTree, FlushesEveryLevelAndPassesOverLinksAndPipes) {
  const TempDir dir;
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  write_all(tree / "a" / "b" / "file", "data");
  write_all(tree / "top", "data");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((tree / "a" / "pipe").c_str(), 0600), 0);
  fs::create_symlink("missing", tree / "a" / "dangling");
#endif
  EXPECT_FALSE(platform::flush_tree(tree));
  EXPECT_FALSE(platform::flush_tree(tree / "top"));
  EXPECT_EQ(platform::flush_tree(dir.path() / "missing"), std::errc::no_such_file_or_directory);
}

TEST(FlushFileSystem, FlushesWhereThePlatformCan) {
  const TempDir dir;
  const std::error_code error = platform::flush_file_system(dir.path());
  if (platform::can_flush_file_system) {
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(platform::flush_file_system(dir.path() / "missing"),
              std::errc::no_such_file_or_directory);
  } else {
    EXPECT_EQ(error, std::errc::operation_not_supported);
  }
}

}  // namespace
