#include "check/update_folder.hpp"

#include <algorithm>

namespace check {

bool is_update_folder_name(std::string_view name) noexcept {
  return name.starts_with(UPDATE_PREFIX);
}

UpdateFolderChoice choose_update_folder(std::span<const std::string> existing,
                                        std::span<const std::string> added) {
  UpdateFolderChoice choice;
  for (const auto names : {existing, added}) {
    for (const std::string& name : names) {
      if (is_update_folder_name(name) &&
          std::ranges::find(choice.candidates, name) == choice.candidates.end()) {
        choice.candidates.push_back(name);
      }
    }
  }
  return choice;
}

}  // namespace check
