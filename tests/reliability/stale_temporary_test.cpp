// What an extraction killed midway leaves behind: the pending file of the member it was
// writing. The next extraction deletes such files wherever it reaches an existing directory,
// so that they are not carried into the install root with the update folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "zip/extract.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;

TEST(StaleTemporaries, ExtractionDeletesPendingFilesLeftInTheDirectoriesItReaches) {
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "tarnwick_update_2/lib");
  fs::create_directories(root / "untouched");
  const std::string stale = ".extract-00000000deadbeef.part";
  write_all(root / stale, "partial");
  write_all(root / "tarnwick_update_2/lib" / stale, "partial");
  write_all(root / "untouched" / stale, "partial");
  // Names of the game's own that only resemble a pending file.
  write_all(root / "tarnwick_update_2/lib/.extract-notatoken00000.part", "kept");
  write_all(root / "tarnwick_update_2/lib/.extract-00000000deadbeef.partial", "kept");
  test_support::write_zip(dir.path() / "update.zip",
                          {{"top.txt", "top"}, {"tarnwick_update_2/lib/libengine.so", "engine"}});

  zip::extract_archive(dir.path() / "update.zip", root);

  EXPECT_FALSE(fs::exists(root / stale));
  EXPECT_FALSE(fs::exists(root / "tarnwick_update_2/lib" / stale));
  EXPECT_EQ(read_all(root / "tarnwick_update_2/lib/libengine.so"), "engine");
  EXPECT_EQ(read_all(root / "tarnwick_update_2/lib/.extract-notatoken00000.part"), "kept");
  EXPECT_EQ(read_all(root / "tarnwick_update_2/lib/.extract-00000000deadbeef.partial"), "kept");
  // A directory the archive does not reach is not searched.
  EXPECT_TRUE(fs::exists(root / "untouched" / stale));
}

}  // namespace
