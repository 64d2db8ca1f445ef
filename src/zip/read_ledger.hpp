// Proof that the bytes an extraction decodes are the bytes its archive check read, whatever the
// archive's file does meanwhile: it can be rewritten in place, grown and shrunk back while the
// check reads it, and one open of it protects against none of that. The check (a signature's
// hash) reads every byte once, front to back; the decoders read what they need, when they need
// it, often before the check gets there. Keeping the bytes to compare would hold the archive in
// memory, so each read of a block is kept as a tag instead: a Poly1305 one-time authenticator
// under a key drawn for this ledger alone, which whoever changes the file cannot compute, so
// cannot match with other bytes. libsodium makes the tags; this class pairs them up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zip {

class ReadLedger {
 public:
  // Reads are accounted in blocks of this size from the archive's start (the last block is
  // shorter where the archive ends): a read of any part of a block reads all of it.
  static constexpr std::size_t BLOCK_BYTES = std::size_t{64} << 10;

  // A ledger for an archive of `size` bytes, named `archive` in failures.
  ReadLedger(std::uint64_t size, std::string archive);

  // The number of blocks and the length of block `block`.
  std::uint64_t blocks() const noexcept { return blocks_; }
  std::size_t block_length(std::uint64_t block) const noexcept;

  // What a decoding read of block `block` got (fewer bytes than the block's length where the
  // file ended early). Compared with the check's read of it where that came first, else kept
  // for seal(). Throws the archive_changed Failure where it differs: the bytes must not be used.
  void note_read(std::uint64_t block, std::span<const unsigned char> bytes);
  // What the check's read of block `block` got. A read kept earlier for the same block that
  // differs makes seal() fail.
  void note_check(std::uint64_t block, std::span<const unsigned char> bytes);

  // Once the check has passed: throws the archive_changed Failure unless the check read every
  // block in full and every read so far got the same bytes. From then on, note_read() compares
  // each read as it is made.
  void seal();
  // Throws the archive_changed Failure where any read so far differed from the check's.
  void verify();

 private:
  using Tag = std::array<unsigned char, 16>;
  Tag tag_of(std::uint64_t block, std::span<const unsigned char> bytes) const;
  [[noreturn]] void throw_changed() const;

  std::uint64_t size_;
  std::uint64_t blocks_;
  std::string archive_;
  std::array<unsigned char, 32> key_{};  // one ChaCha20 key; each block's Poly1305 key from it

  std::mutex mutex_;
  std::vector<Tag> checked_;                            // by block, once `has_check_`
  std::vector<bool> has_check_;                         // by block
  std::vector<std::pair<std::uint64_t, Tag>> waiting_;  // reads before the check's
  bool differed_ = false;
  bool sealed_ = false;
};

}  // namespace zip
