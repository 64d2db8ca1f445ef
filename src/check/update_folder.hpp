// Which extracted folder the updater merges, as a report tells it: the updater's own rule
// (updater/update_folder.hpp) over the listing that a plan predicts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace check {

struct UpdateFolderChoice {
  // In the order predicted for the listing: the candidates standing in the install root now that
  // the archive writes into, in its listing order, then those the archive adds, in the
  // archive's order. The file system
  // places new names where it likes, so with more than one candidate the choice is uncertain.
  std::vector<std::string> candidates;

  bool found() const noexcept { return !candidates.empty(); }
  bool certain() const noexcept { return candidates.size() <= 1; }
  // The predicted choice; only when found().
  const std::string& chosen() const { return candidates.front(); }
};

// The choice among `existing` (directory names standing in the root, in listing order) and
// `added` (those the archive writes into, in order); names without the prefix are passed over,
// and so is a folder standing in the root that the archive does not write into.
UpdateFolderChoice choose_update_folder(std::span<const std::string> existing,
                                        std::span<const std::string> added);

}  // namespace check
