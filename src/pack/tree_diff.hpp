// What changed between the last release and the new build, entry by entry at the top level, as
// the updater's merge replaces them: whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pack {

struct TreeDifference {
  // Top-level names of the new build whose entry the last release lacks, or holds with another
  // type, other content or other names inside; in byte order.
  std::vector<std::string> changed;
  // Top-level names that only the last release has: no update can remove them.
  std::vector<std::string> only_in_last;
};

// Compares the top-level entries of `build` with those of `last_release`. Names for which
// `ignored` says true (the players' data) are left out on both sides. Throws std::system_error
// where a tree cannot be read.
TreeDifference compare_trees(const std::filesystem::path& build,
                             const std::filesystem::path& last_release,
                             const std::function<bool(const std::string&)>& ignored);

}  // namespace pack
