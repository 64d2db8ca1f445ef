// Members decoded ahead of their turn on worker threads, each into a pending file in one
// directory (the root of the extraction), for one thread to commit in central-directory order.
// The workers claim and hand over runs of consecutive members (batches), not single members.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
#include "zip/tree_store.hpp"

namespace zip {

// What a worker made of one member: for a file member whose local header and data passed every
// check, its data in a closed pending file, with what its local header told; for a directory
// member, whether its local header passed. A member with neither was not staged: something went
// wrong, and the worker keeps no account of what, because the committing thread then extracts
// the member once more by itself, which reports the failure exactly as an extraction on one
// thread would (and gets past one that was only a side effect of running ahead, such as a disk
// filled by the pending files of later members).
struct StagedMember {
  std::unique_ptr<PendingData> file;
  MemberData data{};  // for a file member in `file`: where its data lies and what it decodes to
  bool header_checked = false;  // a directory member whose local header passed
};

// A run of consecutive members handed from a worker to the committing thread at once: the
// batch claimed members first, first + 1, ..., end - 1, and `members` holds them in order. It
// holds fewer where the worker ran short of memory for the list; the member after the last one
// it holds is then the committing thread's to extract, and the next batch begins at `end` all
// the same.
struct StagedBatch {
  std::size_t first = 0;
  std::size_t end = 0;
  std::vector<StagedMember> members;

  // Whether every member claimed was handed over.
  bool complete() const noexcept { return first + members.size() == end; }
};

class StagingPool {
 public:
  // A batch is a run of consecutive members whose data, decoded, totals at most BATCH_BYTES, and
  // never more than BATCH_MEMBERS; a larger member is a batch of its own. Handing a batch
  // from one thread to another costs two thread switches, about what decoding and writing a few
  // kilobytes costs: members of a few hundred bytes handed over one by one would spend most of
  // the time on the hand-over.
  static constexpr std::uint64_t BATCH_BYTES = std::uint64_t{64} << 10;
  static constexpr std::size_t BATCH_MEMBERS = 64;

  // A batch whose members average fewer bytes than this (decoded) is decoded by one worker at a
  // time. For such members the work is mostly creating and renaming files, each of which holds
  // the lock of the directory of pending files: two workers at it contend for that lock, and with
  // the committing thread they need more processors than small members ever get busy, so that
  // the install ran a third slower than with one worker. Larger members take long enough to
  // decode that workers side by side gain. Small batches are decoded as far ahead as one worker
  // decodes, so that with any number of workers small members go as with one.
  static constexpr std::uint64_t SMALL_MEMBER_BYTES = std::uint64_t{4} << 10;

  // Batches decoded ahead of the one taken last, per worker: enough to keep the workers busy
  // behind a large member. Their data waits on disk, so memory stays at each worker's buffers.
  static constexpr std::size_t LOOKAHEAD_PER_WORKER = 16;

  // Starts up to `workers` threads (fewer where the system refuses more; see started()) that
  // decode the batches from members[first] on, claiming them in order, reading through shares
  // of `source` and writing pending files of `store` into `directory`, named from `token` and the
  // member's index; each worker ends each pending file with PendingFile::finish_writing(flush)
  // before it closes it. `members` must outlive the pool. Once `abandon` gives true (a failed
  // check of the archive, which overrules whatever the members give), every worker drops the
  // member it decodes at its next block and hands over the rest unstaged without reading them.
  // While `hold` gives true (the archive's check running on a thread of its own), one of two or
  // more workers waits before its first batch, so that the check, which the first placing
  // waits for, keeps a processor to itself. A member whose entry in `in_place` (empty, or one
  // path per member) is a path is written there in place (TreeStore::make_in_place()) rather than
  // into a pending file.
  StagingPool(const ArchiveSource& source, std::span<const ArchiveMember> members,
              std::size_t first, TreeStore& store, const std::filesystem::path& directory,
              std::uint64_t token, unsigned workers, Flush flush = Flush::none,
              std::function<bool()> abandon = {}, std::function<bool()> hold = {},
              std::span<const std::filesystem::path> in_place = {});
  // Stops the workers (a member being decoded is abandoned at its next block) and deletes the
  // pending files of every batch not taken.
  ~StagingPool();
  StagingPool(const StagingPool&) = delete;
  StagingPool& operator=(const StagingPool&) = delete;

  // The worker threads running; none when the system would start no thread.
  std::size_t started() const noexcept { return threads_.size(); }

  // Waits for the next batch, in order: the first begins at `first`, each further one at the
  // end of the one before. Must not be called once a batch has ended at the last member.
  StagedBatch take();

  // How many members the batch starting at members[first] holds: at least one. The pool's own
  // rule for cutting batches; a taker learns where a batch ends from the batch.
  static std::size_t batch_size(std::span<const ArchiveMember> members, std::size_t first);
  // Whether the `count` members from members[first] on average below SMALL_MEMBER_BYTES.
  static bool holds_small_members(std::span<const ArchiveMember> members, std::size_t first,
                                  std::size_t count);
  // Whether each of the `count` members from members[first] on is written in place.
  static bool all_in_place(std::span<const std::filesystem::path> in_place, std::size_t first,
                           std::size_t count);

  // The token of the pending file for the member at `index`: 2^16 names apart, so that the
  // names tried while one is taken never run into the next member's.
  static std::uint64_t token_for(std::uint64_t token, std::size_t index) noexcept {
    return token + (static_cast<std::uint64_t>(index) << 16);
  }

 private:
  struct Slot {
    StagedBatch batch;
    bool ready = false;
  };

  // How often a held worker asks `hold` again: the check ends on its own thread, which knows
  // nothing of the pool.
  static constexpr std::chrono::milliseconds HOLD_POLL{2};

  void work(const ArchiveSource& source, bool held) noexcept;
  // Waits, for a held worker, while hold_ gives true and the pool has work and runs.
  void wait_while_held(std::unique_lock<std::mutex>& lock);
  bool abandoned() const noexcept { return abandon_ && abandon_(); }
  StagedMember stage(const ArchiveSource& source, std::optional<MemberDecoder>& decoder,
                     std::size_t index) const noexcept;

  std::span<const ArchiveMember> members_;
  TreeStore& store_;
  std::filesystem::path directory_;
  std::uint64_t token_;
  Flush flush_;
  std::function<bool()> abandon_;
  std::function<bool()> hold_;
  std::span<const std::filesystem::path> in_place_;
  // Read by the workers at every block of data, so that a stop does not wait for large members.
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  std::condition_variable room_;        // a worker waits for a free slot
  std::condition_variable ready_;       // the taker waits for its batch
  std::vector<Slot> slots_;             // batch b in slots_[b % slots_.size()]
  std::size_t next_;                    // the first member of the next batch to claim
  std::size_t claimed_ = 0;             // batches claimed
  std::size_t taken_ = 0;               // batches taken
  bool small_batch_claimed_ = false;    // a batch of small members being decoded
  std::vector<ArchiveSource> sources_;  // one share of the archive per worker
  std::vector<std::thread> threads_;
};

}  // namespace zip
