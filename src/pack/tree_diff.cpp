/*
 * Finds which top-level entries of a new build differ from the last release. compare_trees lists
 * both roots, skips the ignored names and hands a name found in both to same_entry, which recurses
 * through directories and leaves file content to same_bytes. A difference deep inside a directory
 * surfaces only as its top-level name.
 */
#include "pack/tree_diff.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/platform.hpp"

namespace pack {

namespace fs = std::filesystem;

namespace {

std::map<std::string, fs::path> listing(const fs::path& directory) {
  std::map<std::string, fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    entries.emplace(platform::to_utf8(entry.path().filename()), entry.path());
  }
  return entries;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  if (!left || !right) {
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            "cannot read " + platform::to_utf8(left ? b : a));
  }
  std::array<char, 1 << 16> left_bytes{};
  std::array<char, 1 << 16> right_bytes{};
  // Equal files of exactly 65536 bytes take a second round: it reads 0 bytes from both, which
  // compares equal and sets eof.
  while (left && right) {
    left.read(left_bytes.data(), left_bytes.size());
    right.read(right_bytes.data(), right_bytes.size());
    if (left.gcount() != right.gcount() ||
        !std::equal(left_bytes.begin(), left_bytes.begin() + left.gcount(), right_bytes.begin())) {
      return false;
    }
  }
  // A stream stopped by a read error is not at its end, so the files count as different.
  return left.eof() && right.eof();
}

bool same_entry(const fs::path& a, const fs::path& b) {
  // symlink_status does not follow links, so a link is compared by its target's path and the
  // recursion cannot loop through one.
  const fs::file_status left = fs::symlink_status(a);
  const fs::file_status right = fs::symlink_status(b);
  if (left.type() != right.type()) return false;
  if (fs::is_symlink(left)) return fs::read_symlink(a) == fs::read_symlink(b);
  if (fs::is_regular_file(left)) return same_bytes(a, b);
  if (!fs::is_directory(left)) return false;
  const auto left_entries = listing(a);
  const auto right_entries = listing(b);
  // With equal counts and unique names, finding each left name on the right proves that the right
  // has no extra one.
  if (left_entries.size() != right_entries.size()) return false;
  for (const auto& [name, path] : left_entries) {
    const auto match = right_entries.find(name);
    if (match == right_entries.end() || !same_entry(path, match->second)) return false;
  }
  return true;
}

}  // namespace

TreeDifference compare_trees(const fs::path& build, const fs::path& last_release,
                             const std::function<bool(const std::string&)>& ignored) {
  TreeDifference difference;
  const auto now = listing(build);
  const auto before = listing(last_release);
  for (const auto& [name, path] : now) {
    if (ignored(name)) continue;
    const auto old = before.find(name);
    if (old == before.end() || !same_entry(path, old->second)) difference.changed.push_back(name);
  }
  for (const auto& [name, path] : before) {
    if (!ignored(name) && !now.contains(name)) difference.only_in_last.push_back(name);
  }
  return difference;
}

}  // namespace pack
