// Members decoded ahead of their turn on worker threads, each into a pending file in one
// directory (the root of the extraction), for one thread to commit in central-directory order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "zip/archive_source.hpp"
#include "zip/codecs.hpp"
#include "zip/flush.hpp"
#include "zip/pending_file.hpp"
#include "zip/reader.hpp"

namespace zip {

// What a worker made of one member: for a file member whose local header and data passed every
// check, its data in a closed pending file; nothing for a directory member. `failed` says that
// something went wrong; the worker keeps no account of what, because the committing thread then
// extracts the member once more by itself, which reports the failure exactly as an extraction
// on one thread would (and gets past one that was only a side effect of running ahead, such as a
// disk filled by the pending files of later members).
struct StagedMember {
  std::optional<PendingFile> file;
  bool failed = false;
};

class StagingPool {
 public:
  // Members decoded ahead of the one taken last, per worker: enough to keep the workers busy
  // behind a large member. Their data waits on disk, so memory stays at each worker's buffers.
  static constexpr std::size_t LOOKAHEAD_PER_WORKER = 16;

  // Starts up to `workers` threads (fewer where the system refuses more; see started()) that
  // decode members[first], members[first + 1], ... in that order of claiming, reading through
  // shares of `source` and writing pending files into `directory`, named from `token` and the
  // member's index; each worker ends each pending file with PendingFile::finish_writing(flush)
  // before it closes it. `members` must outlive the pool.
  StagingPool(const ArchiveSource& source, std::span<const ArchiveMember> members,
              std::size_t first, const std::filesystem::path& directory, std::uint64_t token,
              unsigned workers, Flush flush = Flush::none);
  // Stops the workers (a member being decoded is abandoned at its next block) and deletes the
  // pending files of every member not taken.
  ~StagingPool();
  StagingPool(const StagingPool&) = delete;
  StagingPool& operator=(const StagingPool&) = delete;

  // The worker threads running; none when the system would start no thread.
  std::size_t started() const noexcept { return threads_.size(); }

  // Waits for the result of the member at `index`. Members are taken in order, each once,
  // starting at `first`.
  StagedMember take(std::size_t index);

  // The token of the pending file for the member at `index`: 2^16 names apart, so that the
  // names tried while one is taken never run into the next member's.
  static std::uint64_t token_for(std::uint64_t token, std::size_t index) noexcept {
    return token + (static_cast<std::uint64_t>(index) << 16);
  }

 private:
  struct Slot {
    StagedMember staged;
    bool ready = false;
  };

  void work(const ArchiveSource& source) noexcept;
  StagedMember stage(const ArchiveSource& source, std::optional<MemberDecoder>& decoder,
                     std::size_t index) const noexcept;

  std::span<const ArchiveMember> members_;
  std::filesystem::path directory_;
  std::uint64_t token_;
  Flush flush_;
  // Read by the workers at every block of data, so that a stop does not wait for large members.
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable room_;   // a worker waits for a free slot
  std::condition_variable ready_;  // the taker waits for its member
  std::vector<Slot> slots_;        // the result of member i in slots_[i % slots_.size()]
  std::size_t next_;               // the next member to claim
  std::size_t taken_;              // the member after the one taken last
  std::vector<ArchiveSource> sources_;  // one share of the archive per worker
  std::vector<std::thread> threads_;
};

}  // namespace zip
