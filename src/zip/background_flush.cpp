#include "zip/background_flush.hpp"

#include <stop_token>
#include <system_error>
#include <utility>

namespace zip {

BackgroundFlush::BackgroundFlush(std::function<void()> flush, std::chrono::milliseconds pause) {
  try {
    thread_ = std::jthread([this, flush = std::move(flush), pause](const std::stop_token& stop) {
      std::unique_lock lock(mutex_);
      for (;;) {
        // Nothing but the stop ends the wait early.
        wake_.wait_for(lock, stop, pause, [] { return false; });
        if (stop.stop_requested()) return;
        lock.unlock();
        flush();
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
  }
}

}  // namespace zip
