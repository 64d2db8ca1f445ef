/*
 * Splits each member name into path parts once under Linux rules and once under Windows rules, and
 * derives the top-level directories from the stored parts.
 */
#include "check/member_paths.hpp"

#include <unordered_set>

#include "check/side_by_side.hpp"
#include "zip/extract.hpp"
#include "zip/member_path.hpp"

namespace check {

namespace {

// Gives one entry for each member, in order, since parts() looks both tables up by the member's
// index.
std::vector<std::vector<std::string>> parts_of(std::span<const zip::ArchiveMember> members,
                                               platform::Os os) {
  std::vector<std::vector<std::string>> parts;
  parts.reserve(members.size());
  for (const zip::ArchiveMember& member : members) {
    parts.push_back(zip::member_path_parts(member.name, os));
  }
  return parts;
}

}  // namespace

MemberPaths::MemberPaths(std::span<const zip::ArchiveMember> members) : members_(members) {
  // The two tasks only read members and each fills its own table, so neither depends on the
  // other's progress.
  side_by_side([&] { posix_ = parts_of(members, platform::Os::posix); },
               [&] { windows_ = parts_of(members, platform::Os::windows); });
}

std::vector<std::string> MemberPaths::top_directories(platform::Os os) const {
  std::vector<std::string> directories;
  std::unordered_set<std::string> seen;
  for (std::size_t index = 0; index < members_.size(); ++index) {
    const std::vector<std::string>& member_parts = parts(index, os);
    // The set lets a directory through once: "a/x", "b/y", "a/z" give "a", "b".
    if (zip::goes_into_top_directory(member_parts, members_[index].name) &&
        seen.insert(member_parts.front()).second) {
      directories.push_back(member_parts.front());
    }
  }
  return directories;
}

}  // namespace check
