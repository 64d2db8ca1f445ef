// The flush that runs beside an extraction: it flushes again and again while it lives, so that
// the disk writes the members' data as it comes; an extraction shorter than its pause is left to
// the flush at its end alone; it ends without waiting out its pause, but never in the middle of
// a flush.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "zip/background_flush.hpp"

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
      std::in_place, [&] { ++flushes; }, 1ms);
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
    const zip::BackgroundFlush writeback([&] { ++flushes; }, std::chrono::minutes(5));
    std::this_thread::sleep_for(20ms);
  }
  // A destruction that waited out the pause would take five minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  EXPECT_EQ(flushes.load(), 0);
}

}  // namespace
