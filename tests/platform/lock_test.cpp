// The exclusive lock on a file: one holder at a time, across processes and within one (each
// lock is its own open of the file), given up when its handle closes; and what stands at its
// path when it is no lock file of its own.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/symlinks.hpp"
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

// ---- what stands at the lock's path ----

// The content of the regular file at `path`, or what else stands there, links not followed.
std::string entry_at(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  if (!fs::exists(status)) return "none";
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
  if (fs::is_directory(status)) return "directory";
  if (!fs::is_regular_file(status)) return "other";
  return "file:" + test_support::read_all(path);
}

struct LockPathCase {
  std::string label;
  // Lays out `lock` and what lies beside it in `dir`.
  std::function<void(const fs::path& dir, const fs::path& lock)> prepare;
  bool needs_symbolic_links = false;
};

void PrintTo(const LockPathCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<LockPathCase> lock_path_cases() {
  return {
      {"empty_directory",
       [](const fs::path&, const fs::path& lock) { fs::create_directory(lock); }},
      {"dangling_link",
       [](const fs::path& dir, const fs::path& lock) {
         fs::create_symlink(dir / "missing" / "lock", lock);
       },
       true},
      {"dangling_link_in_the_same_directory",
       [](const fs::path& dir, const fs::path& lock) { fs::create_symlink(dir / "target", lock); },
       true},
      {"link_to_a_file_outside",
       [](const fs::path& dir, const fs::path& lock) {
         test_support::write_all(dir / "target", "not the lock's");
         fs::create_symlink(dir / "target", lock);
       },
       true},
      {"link_to_a_directory",
       [](const fs::path& dir, const fs::path& lock) {
         fs::create_directory(dir / "target");
         test_support::write_all(dir / "target" / "kept", "kept");
         fs::create_directory_symlink(dir / "target", lock);
       },
       true},
  };
}

class LockPath : public testing::TestWithParam<LockPathCase> {};

// Whatever stands at the path is taken out of the way, never followed: the lock is a file of
// its own there, and what a link led to is as it was.
TEST_P(LockPath, IsReplacedByALockFileAndNothingElseChanges) {
  const LockPathCase& row = GetParam();
  if (row.needs_symbolic_links && !test_support::can_create_symlinks()) {
    GTEST_SKIP() << test_support::NO_SYMLINKS;
  }
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";
  row.prepare(dir.path(), lock_file);
  const std::string beside = entry_at(dir.path() / "target");

  std::optional<platform::FileHandle> lock = platform::lock_exclusively(lock_file);

  ASSERT_TRUE(lock.has_value());
  // Windows lets no one else open the lock file while it is held, the test neither.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
  EXPECT_EQ(fs::file_size(lock_file), 0U);
  EXPECT_EQ(entry_at(dir.path() / "target"), beside);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  EXPECT_FALSE(platform::lock_exclusively(lock_file).has_value()) << "not held";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  const std::vector<std::string> expected = beside == "none"
                                                ? std::vector<std::string>{"run.lock"}
                                                : std::vector<std::string>{"run.lock", "target"};
  EXPECT_EQ(names, expected) << "no temporary entry left";
}

INSTANTIATE_TEST_SUITE_P(Rows, LockPath, testing::ValuesIn(lock_path_cases()),
                         [](const testing::TestParamInfo<LockPathCase>& row) {
                           return row.param.label;
                         });

// A directory holding anything is no lock: it is refused, and kept whole.
TEST(LockExclusively, ADirectoryHoldingEntriesIsRefusedAndKept) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";
  fs::create_directory(lock_file);
  test_support::write_all(lock_file / "saved", "a player's file");
  try {
    (void)platform::lock_exclusively(lock_file);
    FAIL() << "no failure";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::directory_not_empty);
    EXPECT_NE(std::string(failure.what()).find(platform::to_utf8(lock_file)), std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(test_support::read_all(lock_file / "saved"), "a player's file");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

#ifndef _WIN32
// The mode and inode of the file at `path`.
struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(LockExclusively, TheLockFileIsCreatedForItsOwnerAloneAndKeptFromRunToRun) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";
  const mode_t umask_before = ::umask(0);
  std::optional<platform::FileHandle> first = platform::lock_exclusively(lock_file);
  ::umask(umask_before);
  ASSERT_TRUE(first.has_value());
  const struct stat created = stat_of(lock_file);
  EXPECT_EQ(created.st_mode & 07777, 0600U);
  first.reset();

  ASSERT_TRUE(platform::lock_exclusively(lock_file).has_value());
  EXPECT_EQ(stat_of(lock_file).st_ino, created.st_ino) << "a lock file of its own is kept";
}

// Anyone who can open the lock file can flock it: a lock file that others may read, left by an
// earlier version or planted, is replaced by a new one, and a holder of the old one holds
// nothing that counts.
TEST(LockExclusively, AnOldLockFileOthersCanOpenIsReplacedAndItsHolderBlocksNothing) {
  for (const mode_t mode : {0644U, 0604U, 0640U, 0666U}) {
    SCOPED_TRACE(mode);
    const test_support::TempDir dir;
    const fs::path lock_file = dir.path() / "run.lock";
    test_support::write_all(lock_file, "");
    ASSERT_EQ(::chmod(lock_file.c_str(), mode), 0);
    const ino_t old_inode = stat_of(lock_file).st_ino;
    // Another user's hold: a read-only open, which flock takes as well as any other.
    const int other = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    std::optional<platform::FileHandle> lock = platform::lock_exclusively(lock_file);

    EXPECT_TRUE(lock.has_value());
    const struct stat now = stat_of(lock_file);
    EXPECT_NE(now.st_ino, old_inode);
    EXPECT_EQ(now.st_mode & 07777, 0600U);
    EXPECT_FALSE(platform::lock_exclusively(lock_file).has_value()) << "the new one is held";
    ::close(other);
  }
}

// A second name of the lock file (a hard link) lets whoever made it reach the file: it is
// replaced, and the other name keeps what it held.
TEST(LockExclusively, ALockFileOfTwoNamesIsReplacedAndTheOtherNameKept) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";
  test_support::write_all(dir.path() / "other_name", "kept");
  ASSERT_EQ(::chmod((dir.path() / "other_name").c_str(), 0600), 0);
  fs::create_hard_link(dir.path() / "other_name", lock_file);

  ASSERT_TRUE(platform::lock_exclusively(lock_file).has_value());

  EXPECT_EQ(stat_of(lock_file).st_nlink, 1U);
  EXPECT_EQ(stat_of(dir.path() / "other_name").st_nlink, 1U);
  EXPECT_EQ(test_support::read_all(dir.path() / "other_name"), "kept");
}

// A pipe at the path is not waited on: it is replaced like any other entry that is no file.
TEST(LockExclusively, APipeAtThePathIsReplacedWithoutWaiting) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";
  ASSERT_EQ(::mkfifo(lock_file.c_str(), 0644), 0);
  ASSERT_TRUE(platform::lock_exclusively(lock_file).has_value());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
}

// Runs that start together on a lock file that each must replace (a file others may open, a
// link, an empty directory) take turns all the same: one replacement may not take the name from
// a run that locked the new file a moment before. Each run here is a thread of its own, which
// flock tells apart as it tells processes apart (each holds its own open of the file).
TEST(LockExclusively, RunsStartingTogetherOnAnEntryToReplaceTakeTurns) {
  const test_support::TempDir dir;
  const fs::path lock_file = dir.path() / "run.lock";
  constexpr int RUNS = 4;
  constexpr int ROUNDS = 150;
  const std::function<void()> lay_out[] = {
      [&] {
        test_support::write_all(lock_file, "");
        fs::permissions(lock_file, static_cast<fs::perms>(0644));
      },
      [&] { fs::create_symlink(dir.path() / "missing", lock_file); },
      [&] { fs::create_directory(lock_file); },
  };
  for (int round = 0; round < ROUNDS && !testing::Test::HasFailure(); ++round) {
    fs::remove(lock_file);
    lay_out[round % 3]();
    std::atomic<int> holders = 0;
    std::barrier start(RUNS);
    std::barrier all_tried(RUNS);
    std::vector<std::thread> runs;
    for (int run = 0; run < RUNS; ++run) {
      runs.emplace_back([&] {
        start.arrive_and_wait();
        std::optional<platform::FileHandle> lock = platform::lock_exclusively(lock_file);
        if (lock) ++holders;
        all_tried.arrive_and_wait();  // each holds what it took until every run has tried
      });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(holders.load(), 1) << "round " << round;
  }
}
#endif

}  // namespace
