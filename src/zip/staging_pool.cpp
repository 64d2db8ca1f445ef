#include "zip/staging_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "zip/member_path.hpp"

namespace zip {

namespace {

// Thrown from inside a decode to abandon it once the pool stops.
struct Stopped {};

}  // namespace

StagingPool::StagingPool(const ArchiveSource& source, std::span<const ArchiveMember> members,
                         std::size_t first, const std::filesystem::path& directory,
                         std::uint64_t token, unsigned workers, Flush flush)
    : members_(members),
      directory_(directory),
      token_(token),
      flush_(flush),
      slots_(LOOKAHEAD_PER_WORKER * std::max(workers, 1U)),
      next_(first),
      taken_(first) {
  // Each worker reads through a share of its own; the vector never grows past this, so the
  // workers' references to its elements stay valid.
  sources_.reserve(workers);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    sources_.push_back(source.share());
    try {
      threads_.emplace_back(&StagingPool::work, this, std::cref(sources_.back()));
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

StagedMember StagingPool::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[index % slots_.size()];
  ready_.wait(lock, [&slot] { return slot.ready; });
  StagedMember staged = std::move(slot.staged);
  slot.staged = {};
  slot.ready = false;
  taken_ = index + 1;
  lock.unlock();
  room_.notify_all();
  return staged;
}

void StagingPool::work(const ArchiveSource& source) noexcept {
  // Made at the first file member, so that idle workers cost no buffers.
  std::optional<MemberDecoder> decoder;
  std::unique_lock lock(mutex_);
  while (true) {
    room_.wait(lock, [this] {
      return stopping_ || next_ >= members_.size() || next_ < taken_ + slots_.size();
    });
    if (stopping_ || next_ >= members_.size()) return;
    const std::size_t index = next_++;
    lock.unlock();
    StagedMember staged = stage(source, decoder, index);
    lock.lock();
    Slot& slot = slots_[index % slots_.size()];
    slot.staged = std::move(staged);
    slot.ready = true;
    ready_.notify_one();
  }
}

StagedMember StagingPool::stage(const ArchiveSource& source,
                                std::optional<MemberDecoder>& decoder,
                                std::size_t index) const noexcept {
  const ArchiveMember& member = members_[index];
  // A directory member is all in its local header, which the committing thread checks.
  if (names_directory(member.name)) return {};
  try {
    const MemberData data = open_member(source, member);
    if (!decoder) decoder.emplace();
    PendingFile file(directory_, token_for(token_, index), member.name);
    decoder->decode(source, data, member, [this, &file](std::span<const unsigned char> bytes) {
      if (stopping_.load(std::memory_order_relaxed)) throw Stopped{};
      file.write(bytes);
    });
    file.finish_writing(flush_);
    file.close();
    return {std::move(file), false};
  } catch (...) {
    return {std::nullopt, true};
  }
}

}  // namespace zip
