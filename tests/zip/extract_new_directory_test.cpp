// What the extraction remembers from member to member: the directories it created, where it
// skips examining each file's target and writes new files under their own names (what it put
// there before must still be replaced or refused as anywhere else, and a failed member must
// leave nothing), and the directory of the previous member.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/extract.hpp"
#include "zip/zip_test_support.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Tree;

class ExtractIntoNewDirectory : public testing::Test {
 protected:
  ExtractIntoNewDirectory() { fs::create_directory(root_); }

  void extract(const std::vector<zip_test::Member>& members) const {
    zip_test::write_zip(archive_, members);
    zip::extract_archive(archive_, root_);
  }

  test_support::TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  fs::path archive_ = dir_.path() / "update.zip";
};

TEST_F(ExtractIntoNewDirectory, LaterMemberOfTheSameNameReplacesTheEarlierOne) {
  extract({{"new/deeper/dup.txt", "first"},
           {"new/other.txt", "o"},
           {"new/deeper/dup.txt", "second"},
           {"new/deeper/", ""}});
  EXPECT_EQ(test_support::tree_of(root_), (Tree{{"new", "dir"},
                                                {"new/deeper", "dir"},
                                                {"new/deeper/dup.txt", "file:second"},
                                                {"new/other.txt", "file:o"}}));
  EXPECT_EQ(zip_test::mode_of(root_ / "new" / "deeper" / "dup.txt"), zip_test::new_file_mode());
}

TEST_F(ExtractIntoNewDirectory, MembersLandInTheirOwnDirectoriesWhateverComesBefore) {
  extract({{"top.txt", "t"},
           {"a/b/one.txt", "1"},
           {"a/b/two.txt", "2"},
           {"second-top.txt", "s"},
           {"a/three.txt", "3"},
           {"a/b/four.txt", "4"}});
  EXPECT_EQ(test_support::tree_of(root_), (Tree{{"top.txt", "file:t"},
                                                {"second-top.txt", "file:s"},
                                                {"a", "dir"},
                                                {"a/three.txt", "file:3"},
                                                {"a/b", "dir"},
                                                {"a/b/one.txt", "file:1"},
                                                {"a/b/two.txt", "file:2"},
                                                {"a/b/four.txt", "file:4"}}));
}

TEST_F(ExtractIntoNewDirectory, FailedMemberLeavesNothingAtItsTargetNorBesideIt) {
  zip_test::write_zip(archive_, {{"new/good.txt", "good"},
                                 {"new/bad.txt", std::string(5000, 'b')},
                                 {"new/later.txt", "later"}});
  // Damages the CRC-32 that the central directory records for new/bad.txt: its central record
  // holds the CRC-32 at offset 16 and the name at offset 46.
  std::string bytes = test_support::read_all(archive_);
  const std::size_t name = bytes.rfind("new/bad.txt");
  ASSERT_NE(name, std::string::npos);
  bytes[name - 30] = static_cast<char>(bytes[name - 30] ^ 1);
  test_support::write_all(archive_, bytes);

  try {
    zip::extract_archive(archive_, root_);
    ADD_FAILURE() << "no failure";
  } catch (const zip::BadArchive& failure) {
    EXPECT_EQ(failure.reason(), zip::Reason::crc_mismatch);
    EXPECT_EQ(failure.member(), (zip::MemberRef{1, "new/bad.txt"}));
  }
  EXPECT_EQ(test_support::tree_of(root_), (Tree{{"new", "dir"}, {"new/good.txt", "file:good"}}));
}

// A member of the same name as a directory that the extraction created before: as a directory
// member, or as the directory of a file member.
class ExtractOverNewDirectory : public ExtractIntoNewDirectory,
                                public testing::WithParamInterface<std::string> {};

TEST_P(ExtractOverNewDirectory, FileMemberIsRefusedNamingIt) {
  const std::string& directory_member = GetParam();
  try {
    extract({{directory_member, directory_member.ends_with("/") ? "" : "i"}, {"new/x", "file"}});
    ADD_FAILURE() << "no failure";
  } catch (const zip::BadArchive& failure) {
    ADD_FAILURE() << "taken for damage: " << failure.what();
  } catch (const zip::Failure& failure) {
    EXPECT_EQ(failure.reason(), zip::Reason::file_system);
    EXPECT_EQ(failure.code(), std::errc::is_a_directory);
    EXPECT_EQ(failure.member(), (zip::MemberRef{1, "new/x"}));
    EXPECT_EQ(failure.what(), (root_ / "new" / "x").string() + ": " +
                                  std::make_error_code(std::errc::is_a_directory).message());
  }
  EXPECT_TRUE(fs::is_directory(root_ / "new" / "x"));
}

INSTANTIATE_TEST_SUITE_P(, ExtractOverNewDirectory, testing::Values("new/x/", "new/x/inside.txt"),
                         [](const testing::TestParamInfo<std::string>& row) {
                           return row.param.ends_with("/") ? "DirectoryMember" : "FileInside";
                         });

}  // namespace
