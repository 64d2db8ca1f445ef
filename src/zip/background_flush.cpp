/*
 * Runs a flush callback in a loop on a stoppable thread, holding the mutex except while the
 * callback runs. The first failure is kept and ends the loop; stop() joins the thread, then hands
 * that failure back.
 */
#include "zip/background_flush.hpp"

#include <stop_token>
#include <system_error>
#include <utility>

namespace zip {

BackgroundFlush::BackgroundFlush(std::function<std::error_code()> flush,
                                 std::chrono::milliseconds pause) {
  try {
    thread_ = std::jthread([this, flush = std::move(flush), pause](const std::stop_token& stop) {
      std::unique_lock lock(mutex_);
      for (;;) {
        // Nothing but the stop ends the wait early.
        wake_.wait_for(lock, stop, pause, [] { return false; });
        // Tested after the wait, so a stop during the pause starts no further flush.
        if (stop.stop_requested()) return;
        lock.unlock();
        const std::error_code failure = flush();
        lock.lock();
        if (failure) {
          failure_ = failure;
          return;
        }
      }
    });
  } catch (const std::system_error&) {
  }
}

std::error_code BackgroundFlush::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  const std::scoped_lock lock(mutex_);
  return failure_;
}

}  // namespace zip
