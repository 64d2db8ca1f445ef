// Writes update.zip's bytes: the members in the order given, each compressed on one of several
// threads (member_compression.hpp) while the archive is written in order on the caller's, so that
// every processor works and the bytes do not depend on which thread finishes first. Memory stays
// bounded: members are read ahead only within a budget of bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_handle.hpp"

namespace pack {

struct PackMember {
  std::string name;  // in the archive; a directory's ends with '/'
  bool directory = false;
  bool executable = false;
  std::uint64_t size = 0;
  std::filesystem::path source;  // a file's
};

struct WriteSettings {
  std::int64_t time = 0;  // of every member, in seconds since 1970 (UTC)
  unsigned workers = 1;
  // Called after each member is written: the bytes of the members' data read so far, of all.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Writes the archive of `members` to `file` (new and empty). Throws std::system_error where the
// archive cannot be written or a member read, std::runtime_error where a member changed while it
// was read.
void write_archive(const platform::FileHandle& file, const std::vector<PackMember>& members,
                   const WriteSettings& settings);

}  // namespace pack
