// A game build as update-pack reads it: every file and directory below the build folder, named
// by its path relative to it (UTF-8, forward slashes), in byte order of those names, which is
// the order of the archive's members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pack {

// Why update-pack refuses to make the update; what() names the file and the rule.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class EntryType { file, directory };

struct BuildEntry {
  std::string name;  // relative to the build folder, forward slashes, no trailing slash
  EntryType type = EntryType::file;
  bool executable = false;  // recorded in the archive as mode 755
  std::uint64_t size = 0;
  std::filesystem::path source;

  friend bool operator==(const BuildEntry&, const BuildEntry&) = default;
};

// Every entry below `root` (not `root` itself), parents before their contents. Throws Refusal
// for a name that breaks a name rule (name_rules.hpp), a symbolic link (the updater would
// install a file holding its target's path) and anything that is neither file nor directory;
// std::system_error where the build cannot be read.
std::vector<BuildEntry> list_build(const std::filesystem::path& root);

// Whether the file at `path` is a program a Linux build would mark executable: on POSIX its
// owner's execute bit; on Windows, which has none, a file that begins as an ELF program or a
// script ("#!") does, as that is what the bit marks in a Linux build.
bool is_executable(const std::filesystem::path& path, std::filesystem::perms perms);

}  // namespace pack
