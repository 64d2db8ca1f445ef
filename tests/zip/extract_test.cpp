// Extraction into an install root: every method, ZIP64, names, directories, the
// classification of failures, their timing, and what a failed member leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "zip/extract.hpp"
#include "zip/zip_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::write_all;
using testing::HasSubstr;
using zip_test::Tree;

class Extract : public testing::Test {
 protected:
  Extract() {
    fs::create_directory(root());
    fs::create_directory(archives());
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path archives() const { return dir_.path() / "archives"; }
  // The fixture `name`, written on first use; prepare() writes several at once.
  fs::path fixture(const std::string& name) const {
    const fs::path path = archives() / (name + ".zip");
    if (!fs::exists(path)) zip_test::write_fixtures(archives(), {name});
    return path;
  }
  void prepare(const std::vector<std::string>& names) const {
    zip_test::write_fixtures(archives(), names);
  }
  Tree tree() const { return zip_test::read_tree(root()); }
  void extract(const std::string& name) const { zip::extract_archive(fixture(name), root()); }

  test_support::TempDir dir_;
};

// What a failed extraction threw: its kind and text.
struct Failure {
  bool bad_archive = false;
  std::string text;
};

Failure failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const zip::BadArchive& error) {
    return {true, error.what()};
  } catch (const std::exception& error) {
    return {false, error.what()};
  }
  ADD_FAILURE() << "no failure";
  return {};
}

TEST_F(Extract, DecodesEveryMethodFromSeveralWriters) {
  const std::string big = zip_test::big_payload();
  struct Case {
    std::string fixture;
    Tree expected;
  };
  const std::vector<Case> cases = {
      {"stored", {{"dir", "<dir>"}, {"dir/stored.txt", big}}},
      {"deflate", {{"dir", "<dir>"}, {"dir/deflate.txt", big}}},
      {"bzip2", {{"dir", "<dir>"}, {"dir/bzip2.txt", big}}},
      {"lzma", {{"dir", "<dir>"}, {"dir/lzma.txt", big}}},
      {"zip-tool", {{"a", "<dir>"}, {"a/one.txt", big}, {"b.txt", "bee"}}},
      {"7z-bzip2", {{"a", "<dir>"}, {"a/one.txt", big}}},
      {"7z-lzma", {{"a", "<dir>"}, {"a/one.txt", big}}},
      {"zip64-local", {{"big.txt", big}, {"small.txt", "small"}}},
      {"zip64-central", {{"a.txt", big}, {"b.txt", "bee"}}},
      {"empty-members",
       {{"empty-stored", ""}, {"empty-deflate", ""}, {"empty-bzip2", ""}, {"empty-lzma", ""}}},
      {"prefix-and-comment", {{"p.txt", "payload"}}},
      {"extra-padding", {{"pad.txt", "pad"}}},
      {"version-63-unix", {{"first.txt", "first"}, {"second.txt", "s"}}},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.fixture);
  prepare(names);
  for (const Case& c : cases) {
    fs::remove_all(root());
    fs::create_directory(root());
    ASSERT_NO_THROW(extract(c.fixture)) << c.fixture;
    EXPECT_EQ(tree(), c.expected) << c.fixture;
  }
}

TEST_F(Extract, DecodesNamesAsUtf8OrCodePage437AndCutsThemAtNul) {
  prepare({"utf8-names", "cp437-names", "nul-name"});
  extract("utf8-names");
  extract("cp437-names");
  extract("nul-name");
  EXPECT_EQ(tree(), (Tree{{"grüße", "<dir>"},
                          {"grüße/ünïcødé.txt", "u"},
                          {"café", "<dir>"},
                          {"café/öß.txt", "c"},
                          {"real.txt", "n"}}));
}

TEST_F(Extract, LaterMemberOfTheSameNameWins) {
  extract("duplicates");
  EXPECT_EQ(tree(), (Tree{{"dup.txt", "second"}, {"other", "o"}}));
}

TEST_F(Extract, CreatesDirectoriesAndKeepsTheContentOfExistingOnes) {
  fs::create_directory(root() / "d");
  write_all(root() / "d" / "keep.txt", "kept");
  extract("directories");
  EXPECT_EQ(tree(), (Tree{{"d", "<dir>"},
                          {"d/keep.txt", "kept"},
                          {"d/sub", "<dir>"},
                          {"d/f.txt", "f"},
                          {"e", "<dir>"},
                          {"e/deep", "<dir>"}}));
}

TEST_F(Extract, SymbolicLinkMemberBecomesARegularFileHoldingItsTarget) {
  extract("symlink");
  EXPECT_FALSE(fs::is_symlink(root() / "link"));
  EXPECT_EQ(tree(), (Tree{{"link", "../../outside/target"}}));
}

TEST_F(Extract, TraversalNamesLandInsideTheRoot) {
  extract("traversal");
  EXPECT_EQ(tree(), (Tree{{"up.txt", "1"},
                          {"abs", "<dir>"},
                          {"abs/root.txt", "2"},
                          {"a", "<dir>"},
                          {"a/b", "<dir>"},
                          {"a/b/c.txt", "3"},
                          {"a/d.txt", "4"},
                          {"..\\back.txt", "5"},
                          {"C:", "<dir>"},
                          {"C:/drive.txt", "6"}}));
  std::vector<std::string> beside_root;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    beside_root.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(beside_root, testing::UnorderedElementsAre("root", "archives"));
}

TEST_F(Extract, FileMemberNamingTheRootItselfIsAFileSystemRefusal) {
  const Failure failure = failure_of([&] { extract("root-file"); });
  EXPECT_FALSE(failure.bad_archive);
  EXPECT_THAT(failure.text, HasSubstr(root().string() + ": "));
}

TEST_F(Extract, NewFilesGetDefaultPermissionsAndReplacedFilesKeepTheirs) {
  prepare({"deflate", "bzip2"});
  fs::create_directory(root() / "dir");
  write_all(root() / "dir" / "deflate.txt", "old");
  ASSERT_EQ(::chmod((root() / "dir" / "deflate.txt").c_str(), 0604), 0);
  extract("deflate");
  extract("bzip2");
  EXPECT_EQ(read_all(root() / "dir" / "deflate.txt"), zip_test::big_payload());
  EXPECT_EQ(zip_test::mode_of(root() / "dir" / "deflate.txt"), 0604U);

  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(zip_test::mode_of(root() / "dir" / "bzip2.txt"), 0666U & ~mask);
}

// Damage: BadArchive. What the central directory shows fails before anything is written; what
// the local header or the data shows fails at that member, after the first one was extracted.
TEST_F(Extract, DamageIsABadArchiveFoundAsEarlyAsTheArchiveShowsIt) {
  struct Case {
    std::string fixture;
    bool first_extracted;
  };
  const std::vector<Case> cases = {
      {"text", false},
      {"empty", false},
      {"cut-short", false},
      {"central-signature", false},
      {"central-overrun", false},
      {"extra-overrun", false},
      {"zip64-extra-short", false},
      {"local-signature", true},
      {"local-name", true},
      {"bad-crc", true},
      {"bad-crc-stored", true},
      {"size-larger", true},
      {"size-smaller", true},
      {"data-past-end", true},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.fixture);
  prepare(names);
  for (const Case& c : cases) {
    fs::remove_all(root());
    fs::create_directory(root());
    const fs::path archive = fixture(c.fixture);
    const Failure failure = failure_of([&] { zip::extract_archive(archive, root()); });
    EXPECT_TRUE(failure.bad_archive) << c.fixture << ": " << failure.text;
    EXPECT_THAT(failure.text, HasSubstr(archive.string() + ": ")) << c.fixture;
    const Tree expected = c.first_extracted ? Tree{{"first.txt", "first"}} : Tree{};
    EXPECT_EQ(tree(), expected) << c.fixture;
  }
}

// Everything else: an ordinary failure, with the same timing.
TEST_F(Extract, UnsupportedOrUndecodableMembersAreOrdinaryFailures) {
  struct Case {
    std::string fixture;
    bool first_extracted;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"encrypted", true, "encrypted"},
      {"strong-encryption", true, "strong encryption"},
      {"patch-data", true, "patch"},
      {"method-zstd", true, "method 93"},
      {"method-xz", true, "method 95"},
      {"method-deflate64", true, "method 9 "},
      {"deflate-invalid", true, "invalid Deflate data"},
      {"deflate-truncated", true, "ends early"},
      {"bzip2-invalid", true, "invalid bzip2 data"},
      {"lzma-truncated", true, "ends early"},
      {"lzma-bad-properties", true, "LZMA properties"},
      {"version-64", false, "version 6.4"},
      {"bad-utf8-name", false, "UTF-8"},
      {"surrogate-utf8-name", false, "UTF-8"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.fixture);
  prepare(names);
  for (const Case& c : cases) {
    fs::remove_all(root());
    fs::create_directory(root());
    const fs::path archive = fixture(c.fixture);
    const Failure failure = failure_of([&] { zip::extract_archive(archive, root()); });
    EXPECT_FALSE(failure.bad_archive) << c.fixture << ": " << failure.text;
    EXPECT_THAT(failure.text, HasSubstr(archive.string() + ": ")) << c.fixture;
    EXPECT_THAT(failure.text, HasSubstr(c.says)) << c.fixture;
    const Tree expected = c.first_extracted ? Tree{{"first.txt", "first"}} : Tree{};
    EXPECT_EQ(tree(), expected) << c.fixture;
  }
}

TEST_F(Extract, ArchiveThatCannotBeOpenedIsAnOrdinaryFailureNamingIt) {
  for (const fs::path& archive : {archives() / "missing.zip", archives()}) {
    const Failure failure = failure_of([&] { zip::extract_archive(archive, root()); });
    EXPECT_FALSE(failure.bad_archive);
    EXPECT_THAT(failure.text, HasSubstr(archive.string() + ": "));
  }
}

TEST_F(Extract, FailedMemberLeavesTheFileItWouldReplaceAndNoTemporaryFile) {
  prepare({"bad-crc", "deflate-truncated", "data-past-end"});
  for (const std::string name : {"bad-crc", "deflate-truncated", "data-past-end"}) {
    fs::remove_all(root());
    fs::create_directory(root());
    write_all(root() / "second.txt", "old content");
    ASSERT_EQ(::chmod((root() / "second.txt").c_str(), 0640), 0);
    EXPECT_ANY_THROW(extract(name));
    EXPECT_EQ(tree(), (Tree{{"first.txt", "first"}, {"second.txt", "old content"}})) << name;
    EXPECT_EQ(zip_test::mode_of(root() / "second.txt"), 0640U) << name;
  }
}

TEST_F(Extract, FileWhereADirectoryIsNeededIsRefusedNamingIt) {
  const Failure failure = failure_of([&] { extract("file-then-dir"); });
  EXPECT_FALSE(failure.bad_archive);
  EXPECT_THAT(failure.text, HasSubstr((root() / "x").string() + ": "));
  EXPECT_EQ(tree(), (Tree{{"x", "plain"}}));

  fs::remove_all(root());
  fs::create_directory(root());
  write_all(root() / "d", "a file");
  const Failure directory = failure_of([&] { extract("directories"); });
  EXPECT_FALSE(directory.bad_archive);
  EXPECT_THAT(directory.text, HasSubstr((root() / "d").string() + ": "));
  EXPECT_EQ(tree(), (Tree{{"d", "a file"}}));
}

TEST_F(Extract, NeverWritesThroughASymbolicLinkLeadingOutOfTheRoot) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, root() / "out");
  const Failure failure = failure_of([&] { extract("through-link"); });
  EXPECT_FALSE(failure.bad_archive);
  EXPECT_THAT(failure.text, HasSubstr((root() / "out").string() + ": "));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Extract, FollowsSymbolicLinksThatStayInsideTheRoot) {
  fs::create_directory(root() / "real");
  fs::create_directory_symlink("real", root() / "out");
  extract("through-link");
  EXPECT_EQ(read_all(root() / "real" / "f.txt"), "inside");
}

TEST_F(Extract, ReplacesALinkStandingAtAFileTargetInsteadOfWritingThroughIt) {
  const fs::path victim = dir_.path() / "victim.txt";
  write_all(victim, "precious");
  fs::create_symlink(victim, root() / "t");
  extract("through-link");
  EXPECT_FALSE(fs::is_symlink(root() / "t"));
  EXPECT_EQ(read_all(root() / "t"), "new");
  EXPECT_EQ(read_all(victim), "precious");
}

}  // namespace
