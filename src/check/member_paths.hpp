// The members' path parts under the rules of Linux and of Windows, parsed once for the whole
// report: the update folder's choice, every finding and the updater check each read them, and
// an archive may hold 100,000 members.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "zip/reader.hpp"

namespace check {

class MemberPaths {
 public:
  // `members` must outlive this.
  explicit MemberPaths(std::span<const zip::ArchiveMember> members);

  std::span<const zip::ArchiveMember> members() const noexcept { return members_; }
  // The path parts of members()[index] under `os`'s rules (zip::member_path_parts).
  const std::vector<std::string>& parts(std::size_t index, platform::Os os) const noexcept {
    return os == platform::Os::windows ? windows_[index] : posix_[index];
  }
  // The directories directly in the root that the members go into or below under `os`'s rules,
  // each once, in the archive's order (zip::top_directories).
  std::vector<std::string> top_directories(platform::Os os) const;

 private:
  std::span<const zip::ArchiveMember> members_;
  std::vector<std::vector<std::string>> posix_;
  std::vector<std::vector<std::string>> windows_;
};

}  // namespace check
