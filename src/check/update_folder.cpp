/*
 * Predicts the root's listing after extraction by merging two name lists, then lets the updater's
 * own rule pick the candidates from it.
 */
#include "check/update_folder.hpp"

#include <algorithm>

#include "updater/update_folder.hpp"

namespace check {

UpdateFolderChoice choose_update_folder(std::span<const std::string> existing,
                                        std::span<const std::string> added) {
  std::vector<std::string> listing(existing.begin(), existing.end());
  for (const std::string& name : added) {
    // Existing a, b with added b, c gives a, b, c.
    if (std::ranges::find(listing, name) == listing.end()) listing.push_back(name);
  }
  return {updater::extracted_update_folders(listing, added)};
}

}  // namespace check
