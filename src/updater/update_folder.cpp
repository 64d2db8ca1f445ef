/*
 * Picks update folders by exact string match between the root's listing and the archive's
 * directories.
 */
#include "updater/update_folder.hpp"

#include <algorithm>

#include "updater/contract.hpp"

namespace updater {

std::vector<std::string> extracted_update_folders(std::span<const std::string> listing,
                                                  std::span<const std::string> written) {
  std::vector<std::string> folders;
  for (const std::string& name : listing) {
    // The prefix test runs first, so `written` is searched only for names that pass.
    if (is_update_folder_name(name) && std::ranges::find(written, name) != written.end()) {
      folders.push_back(name);
    }
  }
  return folders;
}

}  // namespace updater
