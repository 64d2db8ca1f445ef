/*
 * Compresses members on worker threads and writes them as one zip archive on the calling thread.
 * Workers claim members in list order and may finish in any order; the writer takes the results
 * strictly by index, so the layout follows the list. One mutex and one condition variable guard
 * the shared queue state, and a byte budget holds the workers back when they get too far ahead.
 * After the last member come the central directory and the end records, built from the offsets and
 * sizes noted on the way. An error in a worker is carried to the writer and thrown there.
 */
#include "pack/archive_writer.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "pack/member_compression.hpp"
#include "pack/zip_records.hpp"
#include "platform/file_io.hpp"

namespace pack {

namespace {

constexpr std::size_t OUTPUT_BUFFER_BYTES = std::size_t{1} << 20;
// Members read ahead of the one being written, at most this many bytes of them (their data and
// its compressed copy) per worker, but always the next one.
constexpr std::uint64_t READ_AHEAD_PER_WORKER = std::uint64_t{2} * 2 * IN_MEMORY_LIMIT;

// The archive file, written in order through a buffer, counting its offset.
class ArchiveOutput {
 public:
  // Keeps a reference to the file handle, which must therefore outlive this object. There is no
  // flush on destruction: the owner has to call flush() after the last write.
  explicit ArchiveOutput(const platform::FileHandle& file) : file_(file) {
    buffer_.reserve(OUTPUT_BUFFER_BYTES);
  }

  void write(std::span<const unsigned char> bytes) {
    // The offset counts bytes accepted, whether they are still buffered or already in the file, so
    // it is the archive position of the next byte.
    offset_ += bytes.size();
    // Buffered bytes go out before a piece that would not fit beside them, which keeps the order.
    // With 1,000,000 bytes held and 100,000 arriving, the sum exceeds 1,048,576, so the buffer is
    // flushed and the new piece starts it again. A piece as large as the whole buffer skips it.
    if (buffer_.size() + bytes.size() > OUTPUT_BUFFER_BYTES) flush();
    if (bytes.size() >= OUTPUT_BUFFER_BYTES) {
      write_out(bytes);
    } else {
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
  }
  void write(const std::string& bytes) {
    write(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
  void flush() {
    write_out(buffer_);
    buffer_.clear();
  }
  std::uint64_t offset() const noexcept { return offset_; }

 private:
  void write_out(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return;
    if (const std::error_code error = platform::write_fully(file_, bytes)) {
      throw std::system_error(error, "cannot write the archive");
    }
  }

  const platform::FileHandle& file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t offset_ = 0;
};

// Twice the size, for the data and its compressed copy, with the size capped at IN_MEMORY_LIMIT.
// The same figure is added when a worker claims a member and subtracted when the writer takes it,
// so the two must stay equal for in_flight_ to return to zero.
std::uint64_t read_ahead_cost(const PackMember& member) {
  return member.directory ? 0 : 2 * std::min(member.size, IN_MEMORY_LIMIT);
}

// The members compressed by worker threads, in order, within the read-ahead budget.
class CompressionQueue {
 public:
  CompressionQueue(const std::vector<PackMember>& members, unsigned workers)
      : members_(members),
        results_(members.size()),
        failures_(members.size()),
        budget_(READ_AHEAD_PER_WORKER * workers) {
    // Threads start in the constructor's body, when every field that work() uses has been
    // initialised.
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  CompressionQueue(const CompressionQueue&) = delete;
  CompressionQueue& operator=(const CompressionQueue&) = delete;
  // Also runs when the writer leaves by an exception. The flag is set under the mutex so that no
  // worker can miss it between testing its condition and going to sleep; a worker in the middle of
  // a member finishes it before it can be joined.
  ~CompressionQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // The compressed member `index`, once ready; the next call must be for `index + 1`.
  CompressedMember take(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return results_[index].has_value() || failures_[index]; });
    // A worker's exception surfaces here, at the turn of the member that caused it, after all
    // earlier members have been handed out.
    if (failures_[index]) std::rethrow_exception(failures_[index]);
    CompressedMember member = std::move(*results_[index]);
    results_[index].reset();
    // Giving back the cost and moving taken_ can each let a waiting worker go on, hence the
    // notification below.
    in_flight_ -= read_ahead_cost(members_[index]);
    taken_ = index + 1;
    lock.unlock();
    changed_.notify_all();
    return member;
  }

 private:
  void work() {
    MemberCompressor compressor;
    while (true) {
      std::unique_lock lock(mutex_);
      // A worker goes on if the next member fits the budget, or if it is the very one the writer
      // needs (next_ == taken_). Without that second case, a member costing more than the room
      // left could leave writer and workers waiting for each other.
      changed_.wait(lock, [&] {
        return stopping_ || next_ == members_.size() || next_ == taken_ ||
               in_flight_ + read_ahead_cost(members_[next_]) <= budget_;
      });
      if (stopping_ || next_ == members_.size()) return;
      // Claiming the index and charging its cost happen under one lock, so no two workers get the
      // same member or spend the same room.
      const std::size_t index = next_++;
      in_flight_ += read_ahead_cost(members_[index]);
      lock.unlock();
      std::optional<CompressedMember> result;
      std::exception_ptr failure;
      try {
        const PackMember& member = members_[index];
        result =
            member.directory ? CompressedMember{} : compressor.compress(member.source, member.size);
      } catch (...) {
        // An exception that left the thread function would end the program, so it is stored for
        // take() to rethrow.
        failure = std::current_exception();
      }
      lock.lock();
      results_[index] = std::move(result);
      failures_[index] = failure;
      lock.unlock();
      changed_.notify_all();
    }
  }

  const std::vector<PackMember>& members_;
  std::vector<std::optional<CompressedMember>> results_;
  std::vector<std::exception_ptr> failures_;
  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void write_archive(const platform::FileHandle& file, const std::vector<PackMember>& members,
                   const WriteSettings& settings) {
  const DosTime time = dos_time(settings.time);
  ArchiveOutput out(file);
  std::vector<MemberRecord> records;
  records.reserve(members.size());
  // The sum of the sizes is made beforehand so that progress can be reported against a fixed
  // total.
  std::uint64_t total = 0;
  for (const PackMember& member : members) total += member.size;
  std::uint64_t done = 0;
  {
    // The inner block ends the queue, and with it joins the workers, before the directory is
    // written. A setting of 0 workers is raised to 1, as take() would otherwise wait forever.
    CompressionQueue queue(members, std::max(1U, settings.workers));
    for (std::size_t i = 0; i < members.size(); ++i) {
      const PackMember& member = members[i];
      CompressedMember compressed = queue.take(i);
      // out.offset() is read before the local header is written, so the record points at that
      // header, as the central directory requires.
      MemberRecord record{member.name,      compressed.method,          compressed.crc32,
                          compressed.size,  compressed.compressed_size, out.offset(),
                          member.directory, member.executable};
      out.write(local_header(record, time));
      if (compressed.streamed) {
        write_streamed(member.source, compressed,
                       [&out](std::span<const unsigned char> piece) { out.write(piece); });
      } else {
        out.write(std::span<const unsigned char>(
            compressed.data.get(), static_cast<std::size_t>(compressed.compressed_size)));
      }
      records.push_back(std::move(record));
      done += member.size;
      if (settings.progress) settings.progress(done, total);
    }
  }
  // The directory's size is the offset after its last record less this one; both are read before
  // the end records are written.
  const std::uint64_t directory_offset = out.offset();
  for (const MemberRecord& record : records) out.write(central_record(record, time));
  out.write(end_records(records.size(), directory_offset, out.offset() - directory_offset));
  out.flush();
}

}  // namespace pack
