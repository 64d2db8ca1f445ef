// Flushes over and over on a thread of its own while an extraction writes, so that the disk
// writes the members' data while the rest is decoded, rather than all of it at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace zip {

class BackgroundFlush {
 public:
  // Between two flushes, the data written meanwhile gathers: without a pause, a flush of a few
  // files' worth at a time doubled the time of an update of 100,000 small files.
  static constexpr std::chrono::milliseconds PAUSE{20};

  // Calls `flush` `pause` after it starts and again `pause` after each call returns, until
  // stopped or destroyed, or until a call fails: an extraction that ends within the pause
  // flushes once, at its end, as without this. Where the system starts no thread, does nothing:
  // the flush at the end of the extraction then writes everything, as it always has to make
  // sure of.
  explicit BackgroundFlush(std::function<std::error_code()> flush,
                           std::chrono::milliseconds pause = PAUSE);
  // Waits for a flush under way, never for the pause (the thread's stop wakes its wait).
  ~BackgroundFlush() = default;
  // Stops the flushes as the destructor does, and gives the failure of the one that failed, if
  // any. It must not be lost: Linux reports a failed writeback once per open file, so the flush
  // at the end, through the same descriptor, would not report it again.
  [[nodiscard]] std::error_code stop();
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

 private:
  std::mutex mutex_;
  std::error_code failure_;  // of the call that failed; no call follows it
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace zip
