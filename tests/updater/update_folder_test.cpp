// Which folder the updater merges: the one rule that the updater and update-check share.
#include "updater/update_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(ExtractedUpdateFolders, TheArchivesOwnFoldersInListingOrder) {
  struct Row {
    const char* name;
    Names listing;
    Names written;
    Names folders;
  };
  const Row rows[] = {
      {"one folder", {"assets", "tarnwick_update_2"}, {"tarnwick_update_2"}, {"tarnwick_update_2"}},
      {"the bare prefix counts", {"tarnwick_update"}, {"tarnwick_update"}, {"tarnwick_update"}},
      {"listing order, not the archive's",
       {"tarnwick_update_b", "tarnwick_update_a"},
       {"tarnwick_update_a", "tarnwick_update_b"},
       {"tarnwick_update_b", "tarnwick_update_a"}},
      {"an old folder the archive did not write is passed over",
       {"tarnwick_update_1", "tarnwick_update_2"},
       {"tarnwick_update_2"},
       {"tarnwick_update_2"}},
      {"no prefix in the archive's spelling: none",
       {"tarnwick_update_3", "TARNWICK_UPDATE_3"},
       {"TARNWICK_UPDATE_3"},
       {}},
      // Windows lists the old folder in its own case, reached by the archive's other spelling.
      {"an old folder reached in another case is not the archive's",
       {"tarnwick_update_3"},
       {"TARNWICK_UPDATE_3"},
       {}},
      {"a directory of the archive without the prefix", {"assets"}, {"assets"}, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(updater::extracted_update_folders(row.listing, row.written), row.folders) << row.name;
  }
}

}  // namespace
