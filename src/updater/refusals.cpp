/*
 * Finds the first reason to refuse an install and returns its text, without changing anything on
 * disk. The merge check asks about existing entries through the view it is given, so the same
 * rules can run against a plan; the member check works on names alone.
 */
#include "updater/refusals.hpp"

#include <algorithm>
#include <system_error>

#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "zip/member_path.hpp"

namespace fs = std::filesystem;

namespace updater {

std::optional<std::string> FileSystemMergeView::aliased_name(const fs::path& path) const {
  return platform::aliased_name(path);
}

bool FileSystemMergeView::same_entry(const fs::path& a, const fs::path& b) const {
  std::error_code ignored;
  // An error, such as a path that does not exist, gives false, so a name new to the root matches
  // nothing.
  return fs::equivalent(a, b, ignored);
}

bool FileSystemMergeView::is_link_to_directory(const fs::path& path) const {
  std::error_code ignored;
  // The first test looks at the link itself and the second follows it, so a dangling link gives
  // false.
  return fs::is_symlink(path, ignored) && fs::is_directory(path, ignored);
}

std::optional<std::string> merge_refusal(const fs::path& folder, const fs::path& root,
                                         std::vector<fs::path> names, const MergeView& view) {
  std::ranges::sort(names, {}, [](const fs::path& name) { return platform::to_utf8(name); });
  for (const fs::path& name : names) {
    const std::string entry = platform::to_utf8(folder / name);
    // On Windows an entry named like the short 8.3 alias of another in the root ("SAVEGA~1")
    // would replace that one, a player's folder say; and Windows finds the folder being merged
    // by a name in another case too.
    if (const auto stored = view.aliased_name(root / name)) return alias_refusal(entry, *stored);
    if (view.same_entry(root / name, folder)) return folder_itself_refusal(entry);
    if (is_reserved_name(platform::to_utf8(name), platform::host_os)) {
      return reserved_name_refusal(entry);
    }
    if (view.is_link_to_directory(root / name)) {
      return directory_link_refusal(platform::to_utf8(root / name));
    }
  }
  return std::nullopt;
}

std::optional<std::string> reserved_member_refusal(const fs::path& root,
                                                   std::span<const zip::ArchiveMember> members) {
  for (const zip::ArchiveMember& member : members) {
    const std::vector<std::string> parts = zip::member_path_parts(member.name, platform::host_os);
    // Only the first part is compared: a member below a reserved name is refused too, while the
    // same name deeper down passes. A name without parts is skipped, as front() needs one.
    if (!parts.empty() && is_reserved_name(parts.front(), platform::host_os)) {
      return reserved_name_refusal(platform::to_utf8(root / platform::to_fs_path(parts.front())));
    }
  }
  return std::nullopt;
}

}  // namespace updater
