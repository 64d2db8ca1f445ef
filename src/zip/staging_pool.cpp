#include "zip/staging_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "zip/format.hpp"
#include "zip/member_path.hpp"

namespace zip {

namespace {

// Thrown from inside a decode to abandon it once the pool stops.
struct Stopped {};

}  // namespace

StagingPool::StagingPool(const ArchiveSource& source, std::span<const ArchiveMember> members,
                         std::size_t first, TreeStore& store,
                         const std::filesystem::path& directory, std::uint64_t token,
                         unsigned workers, Flush flush, std::function<bool()> abandon,
                         std::function<bool()> hold,
                         std::span<const std::filesystem::path> in_place)
    : members_(members),
      store_(store),
      directory_(directory),
      token_(token),
      flush_(flush),
      abandon_(std::move(abandon)),
      hold_(std::move(hold)),
      in_place_(in_place),
      slots_(LOOKAHEAD_PER_WORKER * std::max(workers, 1U)),
      next_(first) {
  // Each worker reads through a share of its own; the vector never grows past this, so the
  // workers' references to its elements stay valid.
  sources_.reserve(workers);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    sources_.push_back(source.share());
    try {
      const bool held = hold_ && workers > 1 && i == workers - 1;
      threads_.emplace_back(&StagingPool::work, this, std::cref(sources_.back()), held);
    } catch (const std::system_error&) {
      break;  // the system will start no more threads: go on with those running
    }
  }
}

StagingPool::~StagingPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

namespace {

// The bytes a member's data decodes to: the work of decoding and writing it. Only a plan: an
// archive that lies about it is found out by the decoding.
std::uint64_t decoded_bytes(const ArchiveMember& member) noexcept {
  return member.entry.uncompressed_size;
}

}  // namespace

std::size_t StagingPool::batch_size(std::span<const ArchiveMember> members, std::size_t first) {
  std::size_t count = 1;
  std::uint64_t bytes = decoded_bytes(members[first]);
  while (count < BATCH_MEMBERS && first + count < members.size()) {
    const std::uint64_t more = decoded_bytes(members[first + count]);
    if (bytes > BATCH_BYTES || more > BATCH_BYTES - bytes) break;
    bytes += more;
    ++count;
  }
  return count;
}

bool StagingPool::holds_small_members(std::span<const ArchiveMember> members, std::size_t first,
                                      std::size_t count) {
  // At most BATCH_MEMBERS members of fewer than SMALL_MEMBER_BYTES each can add up: no overflow.
  std::uint64_t bytes = 0;
  for (std::size_t index = first; index < first + count; ++index) {
    const std::uint64_t size = decoded_bytes(members[index]);
    if (size >= SMALL_MEMBER_BYTES * count) return false;
    bytes += size;
  }
  return bytes < SMALL_MEMBER_BYTES * count;
}

bool StagingPool::all_in_place(std::span<const std::filesystem::path> in_place, std::size_t first,
                               std::size_t count) {
  if (in_place.empty()) return false;
  return std::all_of(in_place.begin() + static_cast<std::ptrdiff_t>(first),
                     in_place.begin() + static_cast<std::ptrdiff_t>(first + count),
                     [](const std::filesystem::path& target) { return !target.empty(); });
}

StagedBatch StagingPool::take() {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[taken_ % slots_.size()];
  ready_.wait(lock, [&slot] { return slot.ready; });
  StagedBatch batch = std::move(slot.batch);
  slot.batch = {};
  slot.ready = false;
  ++taken_;
  lock.unlock();
  room_.notify_one();
  return batch;
}

void StagingPool::wait_while_held(std::unique_lock<std::mutex>& lock) {
  while (!stopping_ && next_ < members_.size() && hold_()) room_.wait_for(lock, HOLD_POLL);
}

void StagingPool::work(const ArchiveSource& source, bool held) noexcept {
  // Made at the first file member, so that idle workers cost no buffers.
  std::optional<MemberDecoder> decoder;
  std::unique_lock lock(mutex_);
  if (held) wait_while_held(lock);
  while (true) {
    std::size_t count = 0;
    bool small = false;
    room_.wait(lock, [&] {
      if (stopping_ || next_ >= members_.size()) return true;
      if (claimed_ >= taken_ + slots_.size()) return false;
      count = batch_size(members_, next_);
      // Small members written in place go side by side: they rename nothing and create their
      // files in the folders the archive names, not all in one directory.
      small = holds_small_members(members_, next_, count) && !all_in_place(in_place_, next_, count);
      // Small batches, one worker's work, look as far ahead as one worker does.
      if (small && claimed_ >= taken_ + LOOKAHEAD_PER_WORKER) return false;
      return !(small && small_batch_claimed_);
    });
    if (stopping_ || next_ >= members_.size()) return;
    const std::size_t number = claimed_++;
    small_batch_claimed_ = small_batch_claimed_ || small;
    StagedBatch batch{.first = next_, .end = next_ + count, .members = {}};
    next_ = batch.end;
    lock.unlock();
    // Without memory for the batch's list, the batch is handed over empty: the committing
    // thread then extracts its first member itself, as it does one not staged here.
    try {
      batch.members.reserve(count);
    } catch (const std::bad_alloc&) {
    }
    if (batch.members.capacity() >= count) {
      for (std::size_t index = batch.first; index < batch.end; ++index) {
        if (stopping_.load(std::memory_order_relaxed)) break;  // the batch goes unused
        batch.members.push_back(stage(source, decoder, index));
      }
    }
    lock.lock();
    Slot& slot = slots_[number % slots_.size()];
    slot.batch = std::move(batch);
    slot.ready = true;
    ready_.notify_one();
    if (small) {
      small_batch_claimed_ = false;
      room_.notify_all();
    }
  }
}

StagedMember StagingPool::stage(const ArchiveSource& source, std::optional<MemberDecoder>& decoder,
                                std::size_t index) const noexcept {
  const ArchiveMember& member = members_[index];
  if (abandoned()) return {};
  try {
    // A directory member is all in its local header.
    if (names_directory(member.name)) {
      member_data_offset(source, member.entry, member);
      return {.file = nullptr, .data = {}, .header_checked = true};
    }
    const MemberData data = open_member(source, member);
    if (!decoder) decoder.emplace();
    std::unique_ptr<PendingData> file =
        !in_place_.empty() && !in_place_[index].empty()
            ? store_.make_in_place(in_place_[index], member.name)
            : store_.make_pending(directory_, token_for(token_, index), member.name);
    decoder->decode(source, data, member, [this, &file](std::span<const unsigned char> bytes) {
      if (stopping_.load(std::memory_order_relaxed) || abandoned()) throw Stopped{};
      file->write(bytes);
    });
    file->finish_writing(flush_);
    file->close();
    return {.file = std::move(file), .data = data, .header_checked = false};
  } catch (...) {
    return {};
  }
}

}  // namespace zip
