// Extraction into an install root: every method, ZIP64, names, directories, the
// classification of failures, their timing, and what a failed member leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "support/symlinks.hpp"
#include "support/tree.hpp"
#include "zip/extract.hpp"
#include "zip/zip_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::Tree;
using test_support::write_all;
using zip::MemberRef;
using zip::Reason;

// Each test gets its own temporary directory with the install root and the archives side by side
// in it, so fixture files never show up in tree() and anything that escapes the root can be seen
// next to it.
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
    // An archive that prepare() or an earlier call has written is reused, so a test can ask for
    // the same fixture again, to extract it twice or to build an expected text from its path.
    if (!fs::exists(path)) zip_test::write_fixtures(archives(), {name});
    return path;
  }
  void prepare(const std::vector<std::string>& names) const {
    zip_test::write_fixtures(archives(), names);
  }
  Tree tree() const { return test_support::tree_of(root()); }
  void extract(const std::string& name) const { zip::extract_archive(fixture(name), root()); }

  test_support::TempDir dir_;
};

// What a failed extraction threw: whether it was a BadArchive, and the failure itself.
struct Caught {
  bool bad_archive = false;
  // Empty when nothing was thrown or when the exception was no zip::Failure; callers must check it
  // before they read it.
  std::optional<zip::Failure> failure;
};

// Turns the outcome of `run` into a value that tests can examine. A run that throws nothing, or
// something other than a zip::Failure, is recorded as a test failure here and gives an empty
// Caught, so callers need only stop and not report it again.
Caught caught_from(const std::function<void()>& run) {
  try {
    run();
  } catch (const zip::BadArchive& failure) {
    // Handlers are tried in order, so the narrower BadArchive has to come before Failure. The copy
    // kept is a plain zip::Failure, which is why the flag beside it records the kind.
    return {true, failure};
  } catch (const zip::Failure& failure) {
    return {false, failure};
  } catch (const std::exception& failure) {
    ADD_FAILURE() << "not a zip::Failure: " << failure.what();
    return {};
  }
  ADD_FAILURE() << "no failure";
  return {};
}

// A refusal of the file system: the platform's text naming `path` (after `detail`, where the
// extraction adds one), its error, and the member being extracted.
void expect_refusal(const Caught& caught, const fs::path& path, std::errc error,
                    const std::optional<MemberRef>& member, const std::string& detail = "") {
  // A fatal assertion leaves only this helper, not the test that called it; here it keeps the
  // lines below from reading an empty optional.
  ASSERT_TRUE(caught.failure);
  EXPECT_FALSE(caught.bad_archive);
  EXPECT_EQ(caught.failure->reason(), Reason::file_system);
  EXPECT_EQ(caught.failure->code(), error);
  EXPECT_EQ(caught.failure->member(), member);
  EXPECT_EQ(caught.failure->what(),
            path.string() + ": " + detail + std::make_error_code(error).message());
}

// Rows of fixtures, each written and extracted in a fresh root of its own; a row is named after
// its fixture.
template <typename Row>
class ExtractRows : public Extract, public testing::WithParamInterface<Row> {};

// GoogleTest takes only letters, digits and underscores in a parameter's name, so "zip-tool"
// becomes "zip_tool". Two fixtures in one table that differ only in such characters would collide,
// as would a fixture listed twice.
template <typename Row>
std::string fixture_label(const testing::TestParamInfo<Row>& info) {
  std::string label = info.param.fixture;
  for (char& c : label) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return label;
}

// Stands for a file holding zip_test::big_payload() in the rows, so that it is built only where a
// row runs.
const std::string BIG = "file:<big payload>";

struct DecodeRow {
  std::string fixture;
  Tree expected;  // BIG for the big payload
};

void PrintTo(const DecodeRow& row, std::ostream* out) {
  *out << row.fixture;
}

// These rows are built during static initialisation, in order of definition within the file, so
// BIG has to be defined above them.
const std::vector<DecodeRow> DECODE_ROWS = {
    {"stored", {{"dir", "dir"}, {"dir/stored.txt", BIG}}},
    {"deflate", {{"dir", "dir"}, {"dir/deflate.txt", BIG}}},
    {"bzip2", {{"dir", "dir"}, {"dir/bzip2.txt", BIG}}},
    {"lzma", {{"dir", "dir"}, {"dir/lzma.txt", BIG}}},
    {"zip-tool", {{"a", "dir"}, {"a/one.txt", BIG}, {"b.txt", "file:bee"}}},
    {"7z-bzip2", {{"a", "dir"}, {"a/one.txt", BIG}}},
    {"7z-lzma", {{"a", "dir"}, {"a/one.txt", BIG}}},
    {"zip64-local", {{"big.txt", BIG}, {"small.txt", "file:small"}}},
    {"zip64-central", {{"a.txt", BIG}, {"b.txt", "file:bee"}}},
    {"empty-members",
     {{"empty-stored", "file:"},
      {"empty-deflate", "file:"},
      {"empty-bzip2", "file:"},
      {"empty-lzma", "file:"}}},
    {"prefix-and-comment", {{"p.txt", "file:payload"}}},
    {"extra-padding", {{"pad.txt", "file:pad"}}},
    {"version-63-unix", {{"first.txt", "file:first"}, {"second.txt", "file:s"}}},
};

using ExtractMethods = ExtractRows<DecodeRow>;

// Works on a copy of the row's tree, because the parameter is const, and swaps each BIG marker for
// the real content. The whole tree is then compared, so a stray file fails the row as much as a
// wrong one.
TEST_P(ExtractMethods, DecodeFromEveryWriter) {
  Tree expected = GetParam().expected;
  for (auto& [path, value] : expected) {
    if (value == BIG) value = "file:" + zip_test::big_payload();
  }
  ASSERT_NO_THROW(extract(GetParam().fixture));
  EXPECT_EQ(tree(), expected);
}

INSTANTIATE_TEST_SUITE_P(, ExtractMethods, testing::ValuesIn(DECODE_ROWS),
                         fixture_label<DecodeRow>);

// The three archives go into one root one after another; their names do not overlap, so a single
// comparison covers them all and also shows that a later extraction leaves the earlier files
// alone.
TEST_F(Extract, DecodesNamesAsUtf8OrCodePage437AndCutsThemAtNul) {
  prepare({"utf8-names", "cp437-names", "nul-name"});
  extract("utf8-names");
  extract("cp437-names");
  extract("nul-name");
  EXPECT_EQ(tree(), (Tree{{"grüße", "dir"},
                          {"grüße/ünïcødé.txt", "file:u"},
                          {"café", "dir"},
                          {"café/öß.txt", "file:c"},
                          {"real.txt", "file:n"}}));
}

TEST_F(Extract, LaterMemberOfTheSameNameWins) {
  extract("duplicates");
  EXPECT_EQ(tree(), (Tree{{"dup.txt", "file:second"}, {"other", "file:o"}}));
}

// The directory "d" exists before the archive names it, with a file that the archive does not
// hold; that file must survive next to the new entries.
TEST_F(Extract, CreatesDirectoriesAndKeepsTheContentOfExistingOnes) {
  fs::create_directory(root() / "d");
  write_all(root() / "d" / "keep.txt", "kept");
  extract("directories");
  EXPECT_EQ(tree(), (Tree{{"d", "dir"},
                          {"d/keep.txt", "file:kept"},
                          {"d/sub", "dir"},
                          {"d/f.txt", "file:f"},
                          {"e", "dir"},
                          {"e/deep", "dir"}}));
}

TEST_F(Extract, SymbolicLinkMemberBecomesARegularFileHoldingItsTarget) {
  extract("symlink");
  EXPECT_FALSE(fs::is_symlink(root() / "link"));
  EXPECT_EQ(tree(), (Tree{{"link", "file:../../outside/target"}}));
}

TEST_F(Extract, TraversalNamesLandInsideTheRoot) {
  extract("traversal");
  Tree expected{{"up.txt", "file:1"}, {"abs", "dir"}, {"abs/root.txt", "file:2"},
                {"a", "dir"},         {"a/b", "dir"}, {"a/b/c.txt", "file:3"},
                {"a/d.txt", "file:4"}};
  if (platform::host_os == platform::Os::windows) {
    // A backslash separates parts there, and a drive letter is dropped.
    expected.insert({{"back.txt", "file:5"}, {"drive.txt", "file:6"}});
  } else {
    // Outside Windows the backslash is an ordinary character of a file name and "C:" an ordinary
    // directory, so the same two members give other paths.
    expected.insert({{"..\\back.txt", "file:5"}, {"C:", "dir"}, {"C:/drive.txt", "file:6"}});
  }
  EXPECT_EQ(tree(), expected);
  std::vector<std::string> beside_root;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    beside_root.push_back(entry.path().filename().string());
  }
  // The tree covers only what is inside the root; this listing of its parent would show a file
  // that climbed out by one level.
  EXPECT_THAT(beside_root, testing::UnorderedElementsAre("root", "archives"));
}

// The name ".." leaves no path below the root, so the target is the root directory itself. The
// refusal is of the file system and not damage, and it names member 1, the second one.
TEST_F(Extract, FileMemberNamingTheRootItselfIsAFileSystemRefusal) {
  expect_refusal(caught_from([&] { extract("root-file"); }), root(), std::errc::is_a_directory,
                 MemberRef{1, ".."});
}

// On Windows the permission kept is the read-only attribute.
TEST_F(Extract, NewFilesGetDefaultPermissionsAndReplacedFilesKeepTheirs) {
  prepare({"deflate", "bzip2"});
  fs::create_directory(root() / "dir");
  write_all(root() / "dir" / "deflate.txt", "old");
  // The mode differs from what a new file usually gets, so a replaced file that lost its own
  // permissions would be noticed. "dir/bzip2.txt" does not exist beforehand and shows the default
  // in the same directory.
  const unsigned kept = zip_test::kept_mode(0604);
  zip_test::set_mode(root() / "dir" / "deflate.txt", kept);
  extract("deflate");
  extract("bzip2");
  EXPECT_EQ(read_all(root() / "dir" / "deflate.txt"), zip_test::big_payload());
  EXPECT_EQ(zip_test::mode_of(root() / "dir" / "deflate.txt"), kept);
  EXPECT_EQ(zip_test::mode_of(root() / "dir" / "bzip2.txt"), zip_test::new_file_mode());
}

// A failing fixture: why it fails, at which member, and whether the first member (first.txt)
// was extracted before.
struct FailureRow {
  // The fixture gives the row its name, while `member` is empty for failures that concern the
  // archive as a whole, such as a missing end record.
  std::string fixture;
  Reason reason;
  std::optional<MemberRef> member;
  bool first_extracted;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.reason;
}

class ExtractFailures : public ExtractRows<FailureRow> {
 protected:
  // Shared by the damage rows and the ordinary ones, which differ only in the expected kind of
  // exception. The tree must hold first.txt alone or nothing at all, so a partly written second
  // member or a leftover temporary file would fail the row too.
  void expect_failure(bool bad_archive) const {
    const FailureRow& row = GetParam();
    const Caught caught = caught_from([&] { extract(row.fixture); });
    ASSERT_TRUE(caught.failure);
    EXPECT_EQ(caught.bad_archive, bad_archive) << caught.failure->what();
    EXPECT_EQ(caught.failure->reason(), row.reason) << caught.failure->what();
    EXPECT_EQ(caught.failure->member(), row.member);
    EXPECT_EQ(tree(), (row.first_extracted ? Tree{{"first.txt", "file:first"}} : Tree{}));
  }
};

// Positions count from 0, so this is the second member. It is defined before the tables that copy
// it, since they are initialised in order of definition.
const MemberRef SECOND{1, "second.txt"};

// Damage: BadArchive. What the central directory shows fails before anything is written (data
// recorded past the end of the file among it); what the local header or the data shows fails at
// that member, after the first one was extracted.
const std::vector<FailureRow> DAMAGE_ROWS = {
    {"text", Reason::no_end_record, std::nullopt, false},
    {"empty", Reason::no_end_record, std::nullopt, false},
    {"cut-short", Reason::no_end_record, std::nullopt, false},
    {"central-signature", Reason::central_signature_bad, std::nullopt, false},
    {"central-overrun", Reason::central_directory_cut_short, std::nullopt, false},
    {"extra-overrun", Reason::extra_field_damaged, MemberRef{1, "b.txt"}, false},
    {"zip64-extra-short", Reason::zip64_extra_field_damaged, MemberRef{1, "b.txt"}, false},
    {"local-signature", Reason::local_signature_bad, SECOND, true},
    {"local-name", Reason::local_name_mismatch, SECOND, true},
    {"bad-crc", Reason::crc_mismatch, SECOND, true},
    {"bad-crc-stored", Reason::crc_mismatch, SECOND, true},
    {"size-larger", Reason::data_shorter_than_recorded, SECOND, true},
    {"size-smaller", Reason::data_longer_than_recorded, SECOND, true},
    {"data-past-end", Reason::data_past_end, SECOND, false},
};

using ExtractDamage = ExtractFailures;

// ExtractDamage and ExtractOther are aliases of one class, but GoogleTest groups tests by the name
// given to the macro, so each suite runs only with the rows instantiated under its own name.
TEST_P(ExtractDamage, BadArchive) {
  expect_failure(true);
}

INSTANTIATE_TEST_SUITE_P(, ExtractDamage, testing::ValuesIn(DAMAGE_ROWS),
                         fixture_label<FailureRow>);

// Everything else: an ordinary failure, with the same timing. A member that cannot be read at all
// (encrypted, patch data, a method this reader lacks) is shown by the central directory.
const std::vector<FailureRow> OTHER_ROWS = {
    {"encrypted", Reason::encrypted, SECOND, false},
    {"strong-encryption", Reason::strong_encryption, SECOND, false},
    {"patch-data", Reason::patch_data, SECOND, false},
    {"method-zstd", Reason::method_unsupported, SECOND, false},
    {"method-xz", Reason::method_unsupported, SECOND, false},
    {"method-deflate64", Reason::method_unsupported, SECOND, false},
    {"deflate-invalid", Reason::data_undecodable, SECOND, true},
    {"deflate-truncated", Reason::data_ends_early, SECOND, true},
    {"bzip2-invalid", Reason::data_undecodable, SECOND, true},
    {"lzma-truncated", Reason::data_ends_early, SECOND, true},
    {"lzma-bad-properties", Reason::lzma_properties_invalid, SECOND, true},
    {"version-64", Reason::version_unsupported, SECOND, false},
    {"bad-utf8-name", Reason::name_not_utf8, MemberRef{1, ""}, false},
    {"surrogate-utf8-name", Reason::name_not_utf8, MemberRef{1, ""}, false},
};

using ExtractOther = ExtractFailures;

// False means that a BadArchive here fails the row: these archives must not be reported as
// damaged, even where the data cannot be decoded.
TEST_P(ExtractOther, OrdinaryFailure) {
  expect_failure(false);
}

INSTANTIATE_TEST_SUITE_P(, ExtractOther, testing::ValuesIn(OTHER_ROWS), fixture_label<FailureRow>);

// The updater logs the text of an ordinary failure: the values it takes from the archive (a
// version, a method, a member's position, a codec) must read as stored.
TEST_F(Extract, FailureTextCarriesTheValuesTheArchiveHolds) {
  // Without a failure this gives an empty text, which matches none of the expected ones;
  // caught_from has then reported the missing failure already.
  const auto text_of = [&](const std::string& name) -> std::string {
    const Caught caught = caught_from([&] { extract(name); });
    return caught.failure ? caught.failure->what() : "";
  };
  prepare({"version-64", "method-deflate64", "bad-utf8-name", "bzip2-invalid"});
  // The version is stored as one number, ten times the major version plus the minor, so 64 has to
  // read as 6.4.
  EXPECT_EQ(text_of("version-64"),
            fixture("version-64").string() +
                ": member \"second.txt\" needs ZIP version 6.4, above the supported 6.3");
  EXPECT_EQ(text_of("method-deflate64"),
            fixture("method-deflate64").string() +
                ": member \"second.txt\": compression method 9 (Deflate64) is not supported");
  // The text counts members from 1, while MemberRef counts from 0: the row for this fixture
  // expects position 1, and the text says member 2. It gives the position because the name cannot
  // be decoded.
  EXPECT_EQ(text_of("bad-utf8-name"),
            fixture("bad-utf8-name").string() +
                ": the name of member 2 is flagged as UTF-8 but is not valid UTF-8");
  EXPECT_EQ(text_of("bzip2-invalid"),
            fixture("bzip2-invalid").string() + ": member \"second.txt\": invalid bzip2 data");
}

// Both refusals come before any member is reached, so no member is expected. The second case
// passes a directory as the archive and must give the same kind of refusal on every platform.
TEST_F(Extract, ArchiveThatCannotBeOpenedIsAFileSystemRefusalNamingIt) {
  const fs::path missing = archives() / "missing.zip";
  expect_refusal(caught_from([&] { zip::extract_archive(missing, root()); }), missing,
                 std::errc::no_such_file_or_directory, std::nullopt);
  expect_refusal(caught_from([&] { zip::extract_archive(archives(), root()); }), archives(),
                 std::errc::is_a_directory, std::nullopt);
}

// A member that fails leaves the file it would have replaced as it was, with its mode.
using ExtractFailedMember = ExtractRows<FailureRow>;

TEST_P(ExtractFailedMember, LeavesTheFileItWouldReplace) {
  // Puts a file where the failing member would go, so that the member would be a replacement and
  // not a new file.
  write_all(root() / "second.txt", "old content");
  const unsigned kept = zip_test::kept_mode(0640);
  zip_test::set_mode(root() / "second.txt", kept);
  const Caught caught = caught_from([&] { extract(GetParam().fixture); });
  ASSERT_TRUE(caught.failure);
  EXPECT_EQ(caught.failure->reason(), GetParam().reason);
  Tree expected{{"second.txt", "file:old content"}};
  // The data-past-end row fails before anything is written, so there only the old file remains; in
  // the other rows first.txt is extracted before the failure.
  if (GetParam().first_extracted) expected.insert({"first.txt", "file:first"});
  EXPECT_EQ(tree(), expected);
  EXPECT_EQ(zip_test::mode_of(root() / "second.txt"), kept);
}

INSTANTIATE_TEST_SUITE_P(
    , ExtractFailedMember,
    testing::Values(FailureRow{"bad-crc", Reason::crc_mismatch, SECOND, true},
                    FailureRow{"deflate-truncated", Reason::data_ends_early, SECOND, true},
                    FailureRow{"data-past-end", Reason::data_past_end, SECOND, false}),
    fixture_label<FailureRow>);

TEST_F(Extract, FileWhereADirectoryIsNeededIsRefusedNamingIt) {
  // Here the archive itself creates the file "x" and then needs a directory of that name, so the
  // failure comes at member 1.
  expect_refusal(caught_from([&] { extract("file-then-dir"); }), root() / "x",
                 std::errc::not_a_directory, MemberRef{1, "x/y.txt"});
  EXPECT_EQ(tree(), (Tree{{"x", "file:plain"}}));

  // Starts over with an empty root, since "x" is left from the first half. This time the obstacle
  // is there before the extraction, and the very first member, the directory "d/", meets it.
  fs::remove_all(root());
  fs::create_directory(root());
  write_all(root() / "d", "a file");
  expect_refusal(caught_from([&] { extract("directories"); }), root() / "d",
                 std::errc::not_a_directory, MemberRef{0, "d/"});
  EXPECT_EQ(tree(), (Tree{{"d", "file:a file"}}));
}

TEST_F(Extract, NeverWritesThroughASymbolicLinkLeadingOutOfTheRoot) {
  if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, root() / "out");
  // The refusal names the link and not the file beyond it, and comes at member 0, the first whose
  // path goes through "out".
  expect_refusal(caught_from([&] { extract("through-link"); }), root() / "out",
                 std::errc::operation_not_permitted, MemberRef{0, "out/f.txt"},
                 "symbolic link leads outside the install root: ");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Extract, FollowsSymbolicLinksThatStayInsideTheRoot) {
  if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  fs::create_directory(root() / "real");
  // A relative link target is resolved from the directory that holds the link, so "real" means the
  // directory of that name in the root.
  fs::create_directory_symlink("real", root() / "out");
  extract("through-link");
  EXPECT_EQ(read_all(root() / "real" / "f.txt"), "inside");
}

// A link standing at a file member's target is written through, as opening the target for
// writing would, when it leads inside the root; the link stays and the file it leads to keeps
// its permission bits.
TEST_F(Extract, WritesThroughALinkAtAFileTargetThatStaysInsideTheRoot) {
  if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  fs::create_directory(root() / "real");
  write_all(root() / "real" / "t", "old");
  zip_test::set_mode(root() / "real" / "t", 0640);
  // Builds the chain t, hop, real/t. The first link dangles until the next line creates "hop",
  // which is allowed, as a link's target need not exist when the link is made.
  fs::create_symlink("hop", root() / "t");
  fs::create_symlink("real/t", root() / "hop");
  extract("through-link");
  EXPECT_EQ(read_all(root() / "real" / "t"), "new");
  EXPECT_EQ(zip_test::mode_of(root() / "real" / "t"), 0640U);
  // Reading the links back shows that neither was replaced by a regular file, which a rename onto
  // the member's own path would have done.
  EXPECT_EQ(fs::read_symlink(root() / "t"), "hop");
  EXPECT_EQ(fs::read_symlink(root() / "hop"), "real/t");
  // Nothing stands at "out" in this test, so the same archive creates it as an ordinary directory.
  EXPECT_EQ(read_all(root() / "out" / "f.txt"), "inside");
}

TEST_F(Extract, CreatesTheFileADanglingLinkInsideTheRootLeadsTo) {
  if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  fs::create_directory(root() / "real");
  fs::create_symlink("real/missing", root() / "t");
  extract("through-link");
  // The new file must appear at the link's target. The check after it shows that "t" is still a
  // link and not a file put in its place.
  EXPECT_EQ(read_all(root() / "real" / "missing"), "new");
  EXPECT_TRUE(fs::is_symlink(root() / "t"));
}

TEST_F(Extract, RefusesALinkAtAFileTargetThatLeadsOutOfTheRoot) {
  if (!test_support::can_create_symlinks()) GTEST_SKIP() << test_support::NO_SYMLINKS;
  const fs::path victim = dir_.path() / "victim.txt";
  write_all(victim, "precious");
  fs::create_symlink(victim, root() / "t");
  const fs::path missing = dir_.path() / "missing.txt";
  // Resolved from the root, "../missing.txt" is the path `missing` beside it, so this link leads
  // out of the root to a file that does not exist.
  fs::create_symlink("../missing.txt", root() / "dangling");
  for (const char* link : {"t", "dangling"}) {
    SCOPED_TRACE(link);
    // The second round moves the dangling link over the one at "t". A rename acts on the links
    // themselves and follows neither, so victim.txt is not touched by it.
    if (std::string(link) == "dangling") fs::rename(root() / "dangling", root() / "t");
    // The member "out/f.txt" comes first and is extracted in both rounds, the second time over its
    // own earlier copy; the refusal is at member 1, "t".
    expect_refusal(caught_from([&] { extract("through-link"); }), root() / "t",
                   std::errc::operation_not_permitted, MemberRef{1, "t"},
                   "symbolic link leads outside the install root: ");
    EXPECT_TRUE(fs::is_symlink(root() / "t"));
  }
  // Looks at both targets after the two rounds: the existing file must keep its content, and the
  // missing one must not have been created through the link.
  EXPECT_EQ(read_all(victim), "precious");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
