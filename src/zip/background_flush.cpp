#include "zip/background_flush.hpp"

#include <stop_token>
#include <system_error>
#include <utility>

namespace zip {

BackgroundFlush::BackgroundFlush(std::function<void()> flush, std::chrono::milliseconds pause) {
  try {
    thread_ = std::jthread([this, flush = std::move(flush), pause](const std::stop_token& stop) {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        lock.unlock();
        flush();
        lock.lock();
        wake_.wait_for(lock, stop, pause, [] { return false; });
      }
    });
  } catch (const std::system_error&) {
  }
}

}  // namespace zip
