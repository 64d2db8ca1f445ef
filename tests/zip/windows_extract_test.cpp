// Extraction where Windows differs from POSIX: a target that another program (an antivirus
// scanner, an indexer) holds open for a moment when its new content is put in place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/temp_cwd.hpp"
#include "zip/extract.hpp"
#include "zip/zip_writer.hpp"

#ifdef _WIN32
#include "support_windows/held_file.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_all;
using test_support::write_all;

class WindowsExtract : public testing::Test {
 protected:
  WindowsExtract() { fs::create_directory(root()); }

  [[nodiscard]] fs::path root() const { return dir_.path() / "root"; }
  [[nodiscard]] fs::path archive(const std::vector<zip_test::Member>& members) const {
    const fs::path path = dir_.path() / "update.zip";
    zip_test::write_zip(path, members);
    return path;
  }

  test_support::TempDir dir_;
};

#ifdef _WIN32

TEST_F(WindowsExtract, ATargetHeldForAMomentGetsItsNewContentOnceLetGo) {
  write_all(root() / "file.txt", "old");
  const fs::path update = archive({{"file.txt", "new"}});
  {
    const test_support::HeldFile holder(root() / "file.txt", 300ms);
    zip::extract_archive(update, root());
  }
  EXPECT_EQ(read_all(root() / "file.txt"), "new");
}

#endif  // _WIN32

}  // namespace
