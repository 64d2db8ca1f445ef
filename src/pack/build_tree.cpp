/*
 * Walks a build folder recursively into a flat list of files and directories, then sorts it by
 * name. Each entry is checked as it is met, and the first one that breaks a rule ends the walk
 * with a Refusal, so a caller gets a complete list or none. The test for executables works by
 * permission bits on POSIX and by the file's first bytes elsewhere.
 */
#include "pack/build_tree.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "pack/name_rules.hpp"
#include "platform/platform.hpp"
#include "zip/pending_file.hpp"

namespace pack {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(const std::string& name) {
  return "\"" + name + "\"";
}

void add_entries(const fs::path& directory, const std::string& prefix,
                 std::vector<BuildEntry>& entries) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    const std::string part = platform::to_utf8(entry.path().filename());
    const std::string name = prefix.empty() ? part : prefix + "/" + part;
    // Only this component is tested, as its parents passed the same test on the way down; the
    // message still gives the whole relative name.
    if (const auto fault = name_fault(part)) {
      throw Refusal(in_quotes(name) + ": the name " + *fault);
    }
    if (zip::is_pending_file_name(entry.path().filename().native())) {
      throw Refusal(in_quotes(name) +
                    ": is named as the updater's unfinished files, which it deletes wherever "
                    "it extracts");
    }
    // symlink_status() does not follow links. With status() a link would look like its target, and
    // the refusal below would not be reached.
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      throw Refusal(in_quotes(name) +
                    ": is a symbolic link; the updater would install a file holding the "
                    "link's target path: copy the file it points to into the build instead");
    }
    BuildEntry found{name, EntryType::file, false, 0, entry.path()};
    if (fs::is_directory(status)) {
      found.type = EntryType::directory;
      entries.push_back(found);
      add_entries(entry.path(), name, entries);
    } else if (fs::is_regular_file(status)) {
      found.size = entry.file_size();
      found.executable = is_executable(entry.path(), status.permissions());
      entries.push_back(std::move(found));
    } else {
      throw Refusal(in_quotes(name) + ": is neither a file nor a directory");
    }
  }
}

}  // namespace

std::vector<BuildEntry> list_build(const fs::path& root) {
  std::vector<BuildEntry> entries;
  add_entries(root, "", entries);
  // Byte order of the names puts a directory before its contents: its name is their prefix.
  std::ranges::sort(entries, {}, &BuildEntry::name);
  return entries;
}

bool is_executable(const fs::path& path, fs::perms perms) {
  if constexpr (platform::host_os == platform::Os::posix) {
    return (perms & fs::perms::owner_exec) != fs::perms::none;
  } else {
    std::array<char, 4> start{};
    std::ifstream in(path, std::ios::binary);
    in.read(start.data(), start.size());
    // gcount() limits the view to the bytes really read, so a file shorter than four bytes is
    // compared without the zero padding.
    const std::string_view head(start.data(), static_cast<std::size_t>(in.gcount()));
    // The literal is split because a hexadecimal escape takes in every hex digit after it:
    // "\x7fELF" would read the E as part of the number.
    return head ==
               "\x7f"
               "ELF" ||
           head.starts_with("#!");
  }
}

}  // namespace pack
