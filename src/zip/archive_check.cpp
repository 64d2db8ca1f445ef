/*
 * Runs the caller's check on a thread and turns its outcome, together with that of sealing the
 * ledger, into two flags that can be polled and an exception that wait() rethrows after joining.
 */
#include "zip/archive_check.hpp"

#include <system_error>
#include <utility>

namespace zip {

ArchiveCheck::ArchiveCheck(const Check& check, const ArchiveSource& source) : check_(check) {
  if (!check_) {
    ended_ = true;
    return;
  }
  try {
    // The share moves into the thread, which reads through it alone.
    thread_ = std::thread([this](const ArchiveSource& own) { run(own); }, source.check_share());
  } catch (const std::system_error&) {
    run(source.check_share());
  }
}

ArchiveCheck::~ArchiveCheck() {
  if (thread_.joinable()) thread_.join();
}

void ArchiveCheck::run(const ArchiveSource& source) noexcept {
  try {
    check_(source);
    if (ReadLedger* ledger = source.ledger()) ledger->seal();
  } catch (...) {
    failure_ = std::current_exception();
    // Set before ended_, so whoever sees ended() true can already rely on what failed() says.
    failed_.store(true, std::memory_order_release);
  }
  ended_.store(true, std::memory_order_release);
}

void ArchiveCheck::wait() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace zip
