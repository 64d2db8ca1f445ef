// Extraction where Windows differs from POSIX: names outside ASCII, which Windows keeps in
// UTF-16, and (Windows only) a target that another program (an antivirus scanner, an indexer)
// holds open for a moment when its new content is put in place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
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

TEST_F(WindowsExtract, NamesOutsideAsciiRoundTripIntoARootOutsideAscii) {
  const std::string root_name = "\xC3\xBCn\xC3\xAF" "code";          // ünïcode
  const std::string directory = "donn\xC3\xA9" "es";                 // données
  const std::string file = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt";  // été 😀.txt
  const fs::path root = dir_.path() / platform::to_fs_path(root_name);
  fs::create_directory(root);
  zip::extract_archive(archive({{directory + "/" + file, "contenu \xC3\xA9"}}), root);

  EXPECT_EQ(read_all(root / platform::to_fs_path(directory) / platform::to_fs_path(file)),
            "contenu \xC3\xA9");
  std::vector<fs::path> names;
  ASSERT_EQ(platform::list_directory(root, names), std::error_code());
  ASSERT_EQ(names.size(), 1U);
  EXPECT_EQ(platform::to_utf8(names.front()), directory);
}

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
