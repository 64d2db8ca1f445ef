// The flush that runs beside an extraction: it flushes again and again while it lives, so that
// the disk writes the members' data as it comes; an extraction shorter than its pause is left to
// the flush at its end alone; it ends without waiting out its pause, but never in the middle of
// a flush. A flush that fails is the last, and fails the extraction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"
#include "zip/background_flush.hpp"
#include "zip/extract.hpp"
#include "zip/failure.hpp"
#include "zip/tree_store.hpp"
#include "zip/zip_writer.hpp"

namespace {

using namespace std::chrono_literals;

// Waits until `done` holds; false after a minute, which only a flush that never comes takes.
template <typename Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 1min;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BackgroundFlush, FlushesAgainAndAgainUntilDestroyedThenNeverAgain) {
  std::atomic<int> flushes = 0;
  std::optional<zip::BackgroundFlush> writeback(
      std::in_place,
      [&] {
        ++flushes;
        return std::error_code();
      },
      1ms);
  EXPECT_TRUE(eventually([&] { return flushes.load() >= 3; })) << flushes.load() << " flushes";
  writeback.reset();
  const int at_end = flushes.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(flushes.load(), at_end);
}

TEST(BackgroundFlush, EndsAfterTheFlushUnderWay) {
  std::atomic<bool> flushing = false;
  std::optional<zip::BackgroundFlush> writeback(
      std::in_place,
      [&] {
        flushing = true;
        std::this_thread::sleep_for(50ms);
        flushing = false;
        return std::error_code();
      },
      1ms);
  ASSERT_TRUE(eventually([&] { return flushing.load(); }));
  writeback.reset();
  EXPECT_FALSE(flushing.load()) << "destroyed while its flush ran";
}

TEST(BackgroundFlush, FlushesNothingWithinItsFirstPauseAndEndsWithoutWaitingItOut) {
  std::atomic<int> flushes = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    const zip::BackgroundFlush writeback(
        [&] {
          ++flushes;
          return std::error_code();
        },
        std::chrono::minutes(5));
    std::this_thread::sleep_for(20ms);
  }
  // A destruction that waited out the pause would take five minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  EXPECT_EQ(flushes.load(), 0);
}

// A failed flush is the last: the failure is kept for stop(), which the flush at the end would
// not be told again.
TEST(BackgroundFlush, AFailedFlushIsTheLastAndStopGivesItsFailure) {
  std::atomic<int> flushes = 0;
  zip::BackgroundFlush writeback(
      [&] {
        return ++flushes == 2 ? std::make_error_code(std::errc::io_error) : std::error_code();
      },
      1ms);
  ASSERT_TRUE(eventually([&] { return flushes.load() >= 2; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(writeback.stop(), std::errc::io_error);
  EXPECT_EQ(flushes.load(), 2);
}

TEST(BackgroundFlush, StopGivesNothingWhereEveryFlushSucceeded) {
  std::atomic<int> flushes = 0;
  zip::BackgroundFlush writeback(
      [&] {
        ++flushes;
        return std::error_code();
      },
      1ms);
  ASSERT_TRUE(eventually([&] { return flushes.load() >= 2; }));
  EXPECT_FALSE(writeback.stop());
}

// The file system, but for its flushes through a descriptor opened for them: the first fails,
// as a writeback failure reported to the flush beside the extraction; the pending files are made
// only once it has, so that it comes while the members are written. Later flushes succeed, as
// Linux reports a failure once per open file.
class FirstFlushFails final : public zip::TreeStore {
 public:
  std::filesystem::file_status status(const std::filesystem::path& path,
                                      std::error_code& error) const override {
    return files_.status(path, error);
  }
  std::filesystem::path read_link(const std::filesystem::path& path,
                                  std::error_code& error) const override {
    return files_.read_link(path, error);
  }
  std::filesystem::path canonical(const std::filesystem::path& path,
                                  std::error_code& error) const override {
    return files_.canonical(path, error);
  }
  std::filesystem::path weakly_canonical(const std::filesystem::path& path,
                                         std::error_code& error) const override {
    return files_.weakly_canonical(path, error);
  }
  std::optional<std::string> aliased_name(const std::filesystem::path& path) const override {
    return files_.aliased_name(path);
  }
  bool create_directory(const std::filesystem::path& path, std::error_code& error) override {
    return files_.create_directory(path, error);
  }
  void remove_stale_pending_files(const std::filesystem::path& directory) override {
    files_.remove_stale_pending_files(directory);
  }
  std::optional<std::uint64_t> available_space(const std::filesystem::path& path) const override {
    return files_.available_space(path);
  }
  std::unique_ptr<zip::PendingData> make_pending(const std::filesystem::path& directory,
                                                 std::uint64_t token,
                                                 std::string subject) override {
    opened_before_writing_ = opened_before_writing_ && opened_;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (flushes_.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return files_.make_pending(directory, token, std::move(subject));
  }
  std::unique_ptr<zip::PendingData> make_in_place(const std::filesystem::path& target,
                                                  std::string subject) override {
    return files_.make_in_place(target, std::move(subject));
  }
  std::error_code flush_file_system(const std::filesystem::path& path) override {
    return files_.flush_file_system(path);
  }
  std::error_code open_file_system(const std::filesystem::path& path,
                                   platform::FileHandle& file_system) override {
    opened_ = true;
    return files_.open_file_system(path, file_system);
  }
  std::error_code flush_file_system(const platform::FileHandle& file_system) override {
    if (++flushes_ == 1) return std::make_error_code(std::errc::io_error);
    return files_.flush_file_system(file_system);
  }
  std::error_code flush_entry(const std::filesystem::path& path) override {
    return files_.flush_entry(path);
  }

  [[nodiscard]] bool opened_before_writing() const { return opened_before_writing_; }

 private:
  zip::FileSystemStore files_;
  std::atomic<int> flushes_ = 0;
  std::atomic<bool> opened_ = false;
  std::atomic<bool> opened_before_writing_ = true;
};

TEST(BackgroundFlush, AFailureOfTheFlushBesideTheExtractionFailsIt) {
  if (!platform::can_flush_file_system) GTEST_SKIP() << "no file system flush here";
  const test_support::TempDir dir;
  const std::filesystem::path archive = dir.path() / "update.zip";
  zip_test::write_zip(archive, {{"a.txt", "a"}, {"b.txt", "b"}});
  std::filesystem::create_directory(dir.path() / "root");
  for (const unsigned workers : {0U, 2U}) {
    SCOPED_TRACE(workers);
    FirstFlushFails store;
    zip::ExtractOptions options;
    options.workers = workers;
    options.flush = zip::Flush::file_system;
    options.store = &store;
    try {
      zip::extract_archive(archive, dir.path() / "root", options);
      ADD_FAILURE() << "the failed flush went unreported";
    } catch (const zip::Failure& failure) {
      EXPECT_EQ(failure.reason(), zip::Reason::file_system);
      EXPECT_NE(std::string(failure.what()).find("Input/output error"), std::string::npos)
          << failure.what();
    }
    EXPECT_TRUE(store.opened_before_writing()) << "the file system was opened after a write";
  }
}

}  // namespace
