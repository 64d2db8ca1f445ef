// Random-access, read-only bytes of a ZIP archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_handle.hpp"
#include "zip/read_ledger.hpp"

namespace zip {

// The bytes of an archive, read by offset: an open file (the installer's case) or a buffer in
// memory (the fuzzer's). Reads never move a shared position, so the container layer and the
// codecs can address any part of the archive without seeking.
class ArchiveSource {
 public:
  // Opens `path` for reading. Throws std::system_error naming the path when it cannot be opened
  // or is no regular file (a directory, for instance). `name` stands for the archive in
  // messages, these included; where empty, its path does.
  static ArchiveSource open_file(const std::filesystem::path& path, std::string name = {});
  // A view of `bytes`, which must outlive the source; `name` stands for it in messages.
  static ArchiveSource from_memory(std::span<const unsigned char> bytes, std::string name);

  // Another source over the same open file or buffer, with a read-ahead window of its own: what
  // each further thread that reads the archive uses. The file stays open while any share does.
  ArchiveSource share() const;

  // From here on, every read of the file through this source and its shares is kept in a
  // ReadLedger, in whole blocks, and the bytes a read returns are those the ledger saw: see
  // check_share(). Called before the first read and the first share; nothing for a memory source.
  void keep_ledger();
  // The share through which the archive's check reads it: its reads are what the ledger compares
  // every other read with (ReadLedger::note_check). A plain share where no ledger is kept.
  ArchiveSource check_share() const;
  // The ledger, or null where none is kept.
  ReadLedger* ledger() const noexcept { return ledger_.get(); }
  // The open file; null for a memory source.
  const platform::FileHandle* file() const noexcept { return file_.get(); }

  ArchiveSource(ArchiveSource&& other) noexcept;
  ArchiveSource& operator=(ArchiveSource&& other) noexcept;
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  ~ArchiveSource() = default;

  std::uint64_t size() const noexcept { return size_; }
  // The archive's path as UTF-8 text, for messages.
  const std::string& name() const noexcept { return name_; }

  // Reads up to out.size() bytes at `offset` and returns how many were read: fewer only where
  // the archive ends. Throws std::system_error naming the archive when the read fails.
  //
  // Reads of a file shorter than READ_AHEAD (local headers, the data of small members) are
  // served from a window of that many bytes read at the first of them, so that a run of small
  // members costs one read call in all rather than two each. The window is a cache only: every
  // read is still by offset. A source is used by one thread at a time; threads reading the same
  // archive each read through a share() of it.
  std::size_t read_at(std::uint64_t offset, std::span<unsigned char> out) const;
  static constexpr std::size_t READ_AHEAD = std::size_t{64} << 10;

 private:
  ArchiveSource() = default;
  std::size_t read_file_at(std::uint64_t offset, std::span<unsigned char> out) const;
  // read_at() where a ledger is kept: the file read in whole blocks, each noted.
  std::size_t read_in_blocks(std::uint64_t offset, std::span<unsigned char> out) const;
  void note(std::uint64_t block, std::span<const unsigned char> bytes) const;

  // The open file, shared by the shares of this source; null for a memory source. Reads by
  // offset (pread, ReadFile at an OVERLAPPED offset) can go on from several threads at once.
  std::shared_ptr<const platform::FileHandle> file_;
  std::span<const unsigned char> memory_;
  std::uint64_t size_ = 0;
  std::string name_;
  std::shared_ptr<ReadLedger> ledger_;  // shared by the shares; null where none is kept
  bool checks_ = false;                 // the check's share: its reads are the ledger's reference
  // The read-ahead window: window_size_ bytes of the file from window_offset_.
  mutable std::vector<unsigned char> window_;
  mutable std::uint64_t window_offset_ = 0;
  mutable std::size_t window_size_ = 0;
};

}  // namespace zip
