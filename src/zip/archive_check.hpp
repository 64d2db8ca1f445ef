// A check of the whole archive (its signature, say) that runs on a thread of its own while the
// extraction reads and decodes the members, and that the extraction waits for before it places
// the first member. Where the archive keeps a ReadLedger, the check must read every byte of it,
// front to back, through the share it is given: once it passes, the ledger is sealed, which fails
// the check where any read of the extraction got other bytes.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "zip/archive_source.hpp"

namespace zip {

class ArchiveCheck {
 public:
  using Check = std::function<void(const ArchiveSource&)>;

  // Starts `check` over the check's share of `source` (ArchiveSource::check_share) on a thread of
  // its own; where the system starts no thread, runs it here. An empty `check` passes at once.
  ArchiveCheck(const Check& check, const ArchiveSource& source);
  // Waits for the check.
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;

  // Whether the check has ended, passed or failed; never waits.
  [[nodiscard]] bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }
  // Whether the check has ended and failed; never waits. Any thread may ask, so that work whose
  // outcome the failure overrules stops at once.
  [[nodiscard]] bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

  // Waits for the check and throws what it threw, each time it is called.
  void wait();

 private:
  void run(const ArchiveSource& source) noexcept;

  Check check_;
  std::exception_ptr failure_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace zip
