#include "check/update_folder.hpp"

#include <algorithm>

namespace check {

UpdateFolderChoice choose_update_folder(std::span<const std::string> existing,
                                        std::span<const std::string> added) {
  UpdateFolderChoice choice;
  const auto consider = [&](const std::string& name) {
    if (updater::is_update_folder_name(name) && std::ranges::find(added, name) != added.end() &&
        std::ranges::find(choice.candidates, name) == choice.candidates.end()) {
      choice.candidates.push_back(name);
    }
  };
  std::ranges::for_each(existing, consider);
  std::ranges::for_each(added, consider);
  return choice;
}

}  // namespace check
