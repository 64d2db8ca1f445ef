/*
 * Turns each block read into a 16-byte tag and compares the decoders' reads with the check's.
 * Decoding reads that come before the check's wait in a list until seal() compares them; later
 * ones are compared at once. A mismatch sets a flag that nothing clears, so seal() and verify()
 * keep failing after it. One mutex guards the tags, the list and both flags.
 */
#include "zip/read_ledger.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "zip/failure.hpp"

namespace zip {

// The block count rounds up without adding to the size first, which could overflow: 65,537 bytes
// give 1 + 1 = 2 blocks, 65,536 give 1, and an empty archive none.
ReadLedger::ReadLedger(std::uint64_t size, std::string archive)
    : size_(size),
      blocks_(size / BLOCK_BYTES + (size % BLOCK_BYTES != 0 ? 1 : 0)),
      archive_(std::move(archive)),
      checked_(static_cast<std::size_t>(blocks_)),
      has_check_(static_cast<std::size_t>(blocks_), false) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  randombytes_buf(key_.data(), key_.size());
}

// Needs a block below blocks(), or the unsigned subtraction wraps. For 65,537 bytes, block 1 gives
// min(65536, 1) = 1.
std::size_t ReadLedger::block_length(std::uint64_t block) const noexcept {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(BLOCK_BYTES, size_ - block * BLOCK_BYTES));
}

ReadLedger::Tag ReadLedger::tag_of(std::uint64_t block,
                                   std::span<const unsigned char> bytes) const {
  // A one-time key per block: ChaCha20's key stream under the ledger's key, the block's number
  // as the nonce.
  std::array<unsigned char, crypto_onetimeauth_KEYBYTES> block_key{};
  std::array<unsigned char, crypto_stream_chacha20_NONCEBYTES> nonce{};
  // Lowest byte first, so block 258 gives 2, 1, 0 and so on: distinct blocks get distinct nonces
  // and so their own keys.
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<unsigned char>(block >> (8 * i));
  }
  crypto_stream_chacha20(block_key.data(), block_key.size(), nonce.data(), key_.data());
  Tag tag{};
  crypto_onetimeauth(tag.data(), bytes.data(), bytes.size(), block_key.data());
  // A short read is told apart from a whole block whatever its bytes.
  tag[0] ^= static_cast<unsigned char>(bytes.size() != block_length(block));
  sodium_memzero(block_key.data(), block_key.size());
  return tag;
}

void ReadLedger::throw_changed() const {
  throw_failure(archive_, Reason::archive_changed);
}

void ReadLedger::note_read(std::uint64_t block, std::span<const unsigned char> bytes) {
  // Computed before locking, so threads can make tags side by side; it reads only the size and
  // key, fixed since construction.
  const Tag tag = tag_of(block, bytes);
  const std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(block);
  if (has_check_[index]) {
    if (tag != checked_[index]) {
      differed_ = true;
      throw_changed();
    }
    return;
  }
  if (sealed_) throw_changed();  // a block the check never read in full
  waiting_.emplace_back(block, tag);
}

void ReadLedger::note_check(std::uint64_t block, std::span<const unsigned char> bytes) {
  const Tag tag = tag_of(block, bytes);
  const std::lock_guard lock(mutex_);
  const auto index = static_cast<std::size_t>(block);
  if (bytes.size() != block_length(block) || (has_check_[index] && checked_[index] != tag)) {
    differed_ = true;
    return;
  }
  checked_[index] = tag;
  has_check_[index] = true;
}

void ReadLedger::seal() {
  const std::lock_guard lock(mutex_);
  sealed_ = true;
  // A block never checked still has a zeroed tag, but the flag set here makes the loop below skip
  // comparing with it.
  differed_ = differed_ || std::ranges::find(has_check_, false) != has_check_.end();
  for (const auto& [block, tag] : waiting_) {
    differed_ = differed_ || tag != checked_[static_cast<std::size_t>(block)];
  }
  waiting_.clear();
  waiting_.shrink_to_fit();
  if (differed_) throw_changed();
}

void ReadLedger::verify() {
  const std::lock_guard lock(mutex_);
  if (differed_) throw_changed();
}

}  // namespace zip
