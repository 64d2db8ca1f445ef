// update-pack's work (pack::pack_update): what it refuses, that its bytes depend on the tree
// alone, that its signatures are minisign's, and that the updater, given what it makes, leaves
// the install root equal to the new build but for the players' data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "check/check.hpp"
#include "pack/member_compression.hpp"
#include "pack/name_rules.hpp"
#include "pack/pack.hpp"
#include "platform/platform.hpp"
#include "signature/minisign.hpp"
#include "signature/secret_key.hpp"
#include "support/build_path.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/reader.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::Tree;

constexpr bool ON_WINDOWS = platform::host_os == platform::Os::windows;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  test_support::write_all(path, content);
}

// Goes through the platform layer because a path built straight from a narrow string is read in
// the native encoding, which on Windows need not be UTF-8.
fs::path utf8_path(const std::string& text) {
  return platform::to_fs_path(text);
}

// A game that the updater installs and then cannot start (no program): the run ends at once, with
// no pause after a start, and the test looks only at the files.
const std::string GAME = "tarnwick, the game (a stand-in)";

pack::PackOptions options_for(const fs::path& build, const fs::path& output) {
  pack::PackOptions options;
  options.build = build;
  options.output = output;
  options.workers = 2;
  return options;
}

// Whatever `pack` refuses, nothing is left beside the output.
std::vector<std::string> entries_of(const fs::path& directory) {
  // Top level only. Directory iteration has no specified order, so the names are sorted before
  // they are compared with a list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(platform::to_utf8(entry.path().filename()));
  }
  std::ranges::sort(names);
  return names;
}

// ---- refusals ----

struct RefusalCase {
  // Doubles as the test's name through the generator below, so it must be unique and hold only
  // letters, digits and underscores.
  std::string label;
  std::vector<std::string>
      files;            // relative paths (UTF-8) of files in the build; "/" ends a folder
  std::string refusal;  // a piece of what() (empty: packs)
  // Names handed to options.included; the "saves" row shows that a player folder named here packs
  // instead of being refused.
  std::vector<std::string> included = {};
  // Becomes part of the archive's top folder ("v2" gives tarnwick_update_v2), so it has to obey
  // rules for names too.
  std::string version = {};
  bool posix_only = false;  // names Windows cannot make, to show that the pack refuses them
};

// 128 characters, 256 bytes: too long for Linux, not for Windows.
std::string long_for_linux() {
  std::string name;
  for (int i = 0; i < 128; ++i) name += "é";
  return name;
}

// GoogleTest finds this by argument-dependent lookup and prints the label for the parameter;
// without it, the struct would be dumped as raw bytes.
void PrintTo(const RefusalCase& row, std::ostream* out) {
  *out << row.label;
}

// Each refusal text is only a piece of the expected message. In the long-path row the relative
// path has 2 + 120 + 1 + 120 = 243 characters, which is below 259, and no single component passes
// 255 bytes, so the expected refusal has to count what goes in front of the path as well.
std::vector<RefusalCase> refusal_cases() {
  return {
      {"a_clean_build_packs", {"tarnwick", "assets/a.txt", "empty/"}, ""},
      {"only_tarnwick_exe",
       {"tarnwick.exe", "assets/a.txt"},
       "\"tarnwick.exe\": the build holds no \"tarnwick\""},
      {"no_game_at_all", {"assets/a.txt"}, "holds no game executable \"tarnwick\""},
      {"game_is_a_folder", {"tarnwick/x"}, "is a directory, not the game executable"},
      {"player_saves",
       {"tarnwick", "saves/constants/music_volume"},
       "\"saves\": holds the players' data"},
      {"player_logs", {"tarnwick", "logs/event.log"}, "--include logs"},
      {"player_environment_other_case",
       {"tarnwick", "Environment/x"},
       "\"Environment\": holds the players' data"},
      {"saves_asked_for_by_name", {"tarnwick", "saves/x"}, "", {"saves"}},
      {"update_archive_in_the_build",
       {"tarnwick", "update.zip"},
       "a name the updater uses for its own work"},
      {"signature_in_the_build", {"tarnwick", "update.zip.minisig"}, "a name the updater uses"},
      {"merge_work_folder", {"tarnwick", ".tarnwick-merge/journal"}, "a name the updater uses"},
      {"pending_file_name",
       {"tarnwick", "assets/.extract-0123456789abcdef.part"},
       "\"assets/.extract-0123456789abcdef.part\": is named as the updater's unfinished files"},
      {"nested_update_folder", {"tarnwick", "tarnwick_update_old/a"}, "a name the updater uses"},
      {"device_name",
       {"tarnwick", "assets/aux.png"},
       "\"assets/aux.png\": the name is a device name on Windows",
       {},
       {},
       true},
      {"version_with_a_slash", {"tarnwick"}, "holds a slash", {}, "2/0"},
      {"version_with_a_colon", {"tarnwick"}, "holds ':'", {}, "2:0"},
      {"long_path_on_windows",
       {"tarnwick", "a/" + std::string(120, 'b') + "/" + std::string(120, 'c')},
       "Windows paths stop at 259"},
      {"backslash", {"tarnwick", "assets/a\\b.txt"}, "holds a backslash", {}, {}, true},
      {"colon", {"tarnwick", "assets/a:b.txt"}, "holds ':'", {}, {}, true},
      {"trailing_dot", {"tarnwick", "assets/a."}, "ends with a dot or a space", {}, {}, true},
      {"trailing_space", {"tarnwick", "assets/a "}, "ends with a dot or a space", {}, {}, true},
      {"control_character", {"tarnwick", "assets/a\x01"}, "control character", {}, {}, true},
      {"not_utf8", {"tarnwick", "assets/\xff.txt"}, "is not valid UTF-8", {}, {}, true},
      {"letter_case", {"tarnwick", "assets/A.txt", "assets/a.txt"}, "letter case", {}, {}, true},
  };
}

// The instantiation below prefixes this suite with "Rows/", which keeps it apart from the plain
// tests that also use the name PackRefusal.
class PackRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PackRefusal, RefusesNamingTheNameAndTheRule) {
  const RefusalCase& row = GetParam();
  if (row.posix_only && ON_WINDOWS) GTEST_SKIP() << "Windows cannot make such a name";
  const TempDir dir;
  const fs::path build = dir.path() / "build";
  fs::create_directories(build);
  for (const std::string& file : row.files) {
    if (file.ends_with('/')) {
      fs::create_directories(build / utf8_path(file));
    } else {
      write_file(build / utf8_path(file), file == "tarnwick" ? GAME : "data of " + file);
    }
  }
  // The output gets a folder of its own, so its listing shows exactly what the pack made or left
  // behind.
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  pack::PackOptions options = options_for(build, out / "update.zip");
  options.included = row.included;
  options.version = row.version;
  // Accepting rows must leave here: every string contains the empty one, so the search below would
  // match any refusal.
  if (row.refusal.empty()) {
    EXPECT_NO_THROW(pack::pack_update(options));
    EXPECT_EQ(entries_of(out), std::vector<std::string>{"update.zip"});
    return;
  }
  // A try block instead of EXPECT_THROW gives access to the message. Only pack::Refusal is caught;
  // another exception escapes and fails the test.
  try {
    pack::pack_update(options);
    ADD_FAILURE() << "packed; expected a refusal holding " << row.refusal;
  } catch (const pack::Refusal& refusal) {
    EXPECT_NE(std::string(refusal.what()).find(row.refusal), std::string::npos) << refusal.what();
  }
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(entries_of(out).empty()) << "left behind: " << entries_of(out).front();
}

INSTANTIATE_TEST_SUITE_P(Rows, PackRefusal, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<RefusalCase>& row) {
                           return row.param.label;
                         });

// The rules by themselves, for names that the host's file system cannot hold to be listed.
TEST(PackRefusal, NameRules) {
  // An empty second string means that the name is accepted. The first two rows pin the length
  // limit from both sides: 256 bytes are refused, 255 pass.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {long_for_linux(), "longer than 255 bytes"},
      {std::string(255, 'a'), ""},
      {"\xc3\xa9t\xc3\xa9", ""},
      {"CON", "device name"},
      {"com\xc2\xb9.txt", "device name"},
      {"a\\b", "backslash"},
      {"a|b", "'|'"},
      {"a\x1f", "control character"},
      {"a.", "ends with a dot or a space"},
      {"\xed\xa0\x80", "not valid UTF-8"},
  };
  for (const auto& [name, rule] : rows) {
    const std::optional<std::string> fault = pack::name_fault(name);
    if (rule.empty()) {
      EXPECT_FALSE(fault) << name << ": " << fault.value_or("");
    } else {
      ASSERT_TRUE(fault) << name;
      EXPECT_NE(fault->find(rule), std::string::npos) << name << ": " << *fault;
    }
  }
}

TEST(PackRefusal, ASymbolicLinkInTheBuild) {
  if (const auto why = test_support::no_symbolic_links()) GTEST_SKIP() << *why;
  const TempDir dir;
  write_file(dir.path() / "build" / "tarnwick", GAME);
  // The link points to the folder that holds the build, so a walk that followed it would come back
  // to this same link again and again.
  fs::create_directory_symlink(dir.path(), dir.path() / "build" / "data");
  EXPECT_THROW(
      {
        try {
          pack::pack_update(options_for(dir.path() / "build", dir.path() / "update.zip"));
        } catch (const pack::Refusal& refusal) {
          EXPECT_NE(std::string(refusal.what()).find("\"data\": is a symbolic link"),
                    std::string::npos)
              << refusal.what();
          // Rethrown so that EXPECT_THROW still sees the exception after its message has been
          // checked.
          throw;
        }
      },
      pack::Refusal);
  EXPECT_FALSE(fs::exists(dir.path() / "update.zip"));
}

// ---- the archive's bytes ----

void write_sample_build(const fs::path& build) {
  // The tree holds one of each case: names outside ASCII, a file that shrinks well, one that does
  // not, an empty file, an empty folder and an executable script. The game itself gets no execute
  // bit here, so its mode in the archive is expected to be that of plain data.
  write_file(build / "tarnwick", GAME);
  write_file(build / utf8_path("assets/Música/cañón.ogg"), std::string(5000, 'x'));
  write_file(build / utf8_path("assets/日本語/テキスト.txt"), "テキスト");
  write_file(build / "assets/empty.txt", "");
  fs::create_directories(build / "assets/empty folder");
  std::mt19937 random(7);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  write_file(build / "assets/noise.bin", noise);
  write_file(build / "tools/run.sh", "#!/bin/sh\necho tool\n");
  fs::permissions(build / "tools/run.sh", fs::perms::owner_exec, fs::perm_options::add);
}

TEST(PackBytes, TheSameTreeGivesTheSameBytes) {
  const TempDir dir;
  write_sample_build(dir.path() / "build");
  pack::pack_update(options_for(dir.path() / "build", dir.path() / "first.zip"));
  // Other times and permission bits but the owner's execute bit, another processor count, another
  // time zone: nothing of that is in the archive.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "build")) {
    if (entry.is_regular_file()) {
      // (MinGW's std::filesystem sets no directory's time.)
      fs::last_write_time(entry.path(),
                          fs::file_time_type::clock::now() - std::chrono::hours(1000));
      // These bits are added without touching the owner's execute bit, the one permission that the
      // archive does record.
      fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_read,
                      fs::perm_options::add);
    }
  }
#ifndef _WIN32
  // ZIP's basic timestamp carries no time zone, so a time converted through local time would
  // change the bytes here.
  setenv("TZ", "Pacific/Chatham", 1);
#endif
  pack::PackOptions options = options_for(dir.path() / "build", dir.path() / "second.zip");
  // Two workers made the first archive. With five, members may finish in another order, which must
  // not reach the file.
  options.workers = 5;
  pack::pack_update(options);
#ifndef _WIN32
  unsetenv("TZ");
#endif
  EXPECT_EQ(test_support::read_all(dir.path() / "first.zip"),
            test_support::read_all(dir.path() / "second.zip"));
}

TEST(PackBytes, MembersInByteOrderWithTheUtf8FlagAndModes) {
  const TempDir dir;
  write_sample_build(dir.path() / "build");
  pack::PackOptions options = options_for(dir.path() / "build", dir.path() / "update.zip");
  options.version = "v2";
  const pack::PackResult result = pack::pack_update(options);
  EXPECT_EQ(result.folder, "tarnwick_update_v2");
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(dir.path() / "update.zip");
  std::vector<std::string> names;
  for (const zip::ArchiveMember& member : zip::read_members(source)) {
    names.push_back(member.name);
    EXPECT_NE(member.entry.flags & zip::FLAG_UTF8_NAME, 0U) << member.name;
    // The upper 16 bits of the external attributes hold the Unix mode, file type included: 040755
    // is a folder, 0100644 a plain file and 0100755 a program.
    const std::uint32_t mode = member.entry.external_attributes >> 16;
    const bool program = member.name == "tarnwick_update_v2/tools/run.sh";
    if (member.name.ends_with('/')) {
      EXPECT_EQ(mode, 040755U) << member.name;
    } else {
      // On Windows, which has no execute bit, a script ("#!") counts as a program.
      EXPECT_EQ(mode, program ? 0100755U : 0100644U) << member.name;
    }
  }
  // std::string compares its bytes as unsigned values, so this is byte order and not a locale's
  // order. The top folder comes first because its name is a prefix of all the others.
  EXPECT_TRUE(std::ranges::is_sorted(names)) << testing::PrintToString(names);
  EXPECT_EQ(names.front(), "tarnwick_update_v2/");
  EXPECT_NE(std::ranges::find(names, "tarnwick_update_v2/assets/Música/cañón.ogg"), names.end());
  // An empty folder needs a member of its own, as no file's path implies it.
  EXPECT_NE(std::ranges::find(names, "tarnwick_update_v2/assets/empty folder/"), names.end());
}

TEST(PackBytes, MembersOverTheMemoryLimitAreStreamedAndStoredWhereTheyDoNotShrink) {
  const TempDir dir;
  const fs::path build = dir.path() / "build";
  write_file(build / "tarnwick", GAME);
  const auto size = static_cast<std::size_t>(pack::IN_MEMORY_LIMIT + 1);
  std::string text(size, '\0');
  std::string noise(size, '\0');
  std::mt19937 random(3);
  for (std::size_t i = 0; i < size; ++i) {
    // The text is 18 characters long, so the index wraps before the terminator and the pattern
    // repeats without a gap.
    text[i] = "tile sprite level\n"[i % 18];
    noise[i] = static_cast<char>(random());
  }
  write_file(build / "text.bin", text);
  write_file(build / "noise.bin", noise);
  pack::pack_update(options_for(build, dir.path() / "update.zip"));
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(dir.path() / "update.zip");
  for (const zip::ArchiveMember& member : zip::read_members(source)) {
    if (member.name.ends_with("text.bin")) {
      // Method 8 is deflate and method 0 is stored. Noise gains nothing from deflate, so it is
      // expected as it was, with both sizes equal.
      EXPECT_EQ(member.entry.method, 8U);
      EXPECT_LT(member.entry.compressed_size, size / 100);
    } else if (member.name.ends_with("noise.bin")) {
      EXPECT_EQ(member.entry.method, 0U);
      EXPECT_EQ(member.entry.compressed_size, size);
    }
  }
  // Every member decodes to its CRC-32 and sizes, as the updater reads it.
  EXPECT_TRUE(check::check_update(dir.path() / "update.zip", std::nullopt).verdict.installs());
}

// ---- signatures ----

std::string signing_key(const std::string& name) {
  return test_support::read_all(test_support::build_path(PROJECT_SOURCE_DIR) / "tests/signing" /
                                name);
}

TEST(PackSignature, SignedWithAnEncryptedKeyTheUpdaterAccepts) {
  const TempDir dir;
  write_sample_build(dir.path() / "build");
  pack::PackOptions options = options_for(dir.path() / "build", dir.path() / "update.zip");
  options.key = test_support::build_path(PROJECT_SOURCE_DIR) / "tests/signing/encrypted.key";
  options.password = [] { return std::optional<std::string>("tarnwick test password"); };
  options.version = "2.0";
  // The member time and the signing time are different numbers, so the comparison below shows
  // which of them the trusted comment carries. With fixed values the whole comment can be compared
  // as one string, tabs included.
  options.member_time = 1700000000;
  options.signing_time = 1765000123;
  const pack::PackResult result = pack::pack_update(options);
  ASSERT_TRUE(result.trusted_comment);
  EXPECT_EQ(*result.trusted_comment, "timestamp:1765000123\tfile:update.zip\thashed\tversion:2.0");
  // The parser gets the text after the first newline, which leaves out the file's leading comment
  // line.
  const auto key = signature::parse_public_key(
      signing_key("test.pub").substr(signing_key("test.pub").find('\n') + 1));
  ASSERT_TRUE(key);
  const check::CheckResult checked =
      check::check_update(dir.path() / "update.zip", std::nullopt, {}, key);
  ASSERT_TRUE(checked.signature);
  EXPECT_EQ(checked.signature->status, check::SignatureReport::Status::verified)
      << checked.signature->reason;
  EXPECT_EQ(checked.signature->timestamp, 1765000123U);
}

TEST(PackSignature, AWrongPasswordLeavesNothing) {
  const TempDir dir;
  write_sample_build(dir.path() / "build");
  // Made beforehand because entries_of cannot list a folder that does not exist.
  fs::create_directories(dir.path() / "out");
  pack::PackOptions options = options_for(dir.path() / "build", dir.path() / "out/update.zip");
  options.key = test_support::build_path(PROJECT_SOURCE_DIR) / "tests/signing/encrypted.key";
  options.password = [] { return std::optional<std::string>("not the password"); };
  EXPECT_THROW(pack::pack_update(options), signature::KeyRefusal);
  // An empty optional stands for no password given, which must be refused just like a wrong one.
  options.password = [] { return std::optional<std::string>(); };
  EXPECT_THROW(pack::pack_update(options), signature::KeyRefusal);
  EXPECT_TRUE(entries_of(dir.path() / "out").empty());
}

TEST(PackSignature, TheKeyWithoutPasswordAndTheEncryptedOneAreOneKey) {
  const auto no_password = [] { return std::optional<std::string>(); };
  // The plain key is read with a callback that has no password to give. Equal key and id then show
  // that decryption yields this same key, not just that it ends without an error.
  const signature::SecretKey plain =
      signature::read_secret_key(signing_key("test.key"), no_password);
  const signature::SecretKey decrypted = signature::read_secret_key(
      signing_key("encrypted.key"),
      [] { return std::optional<std::string>("tarnwick test password"); });
  EXPECT_EQ(plain.key, decrypted.key);
  EXPECT_EQ(plain.id, decrypted.id);
  EXPECT_FALSE(signature::is_encrypted(signing_key("test.key")));
  EXPECT_TRUE(signature::is_encrypted(signing_key("encrypted.key")));
  EXPECT_THROW(signature::read_secret_key(signing_key("test.pub"), no_password),
               signature::KeyRefusal);
}

// ---- the round trip through the updater ----

// Names in many scripts; each lower-case or caseless, and each distinct, so that no two collide
// on Windows.
const std::vector<std::string> NAME_PIECES = {
    "assets",  "música", "cañón",  "日本語", "テキスト", "данные", "уровень", "ελληνικά", "עברית",
    "العربية", "हिन्दी",  "한국어", "ไทย",    "emoji-🎮",  "naïve",  "straße",  "ﬁle",      "z̧"};

// One generator drives the shape, the names and the contents, so an added or removed draw changes
// everything that follows it for a seed.
struct RandomTree {
  std::mt19937 random;

  // There are 18 * 1000 possible names, so repeats can occur and fill has to check for them. The
  // number at the end keeps them apart from the fixed names "assets", "old" and "tarnwick".
  std::string name() {
    return NAME_PIECES[random() % NAME_PIECES.size()] + "-" + std::to_string(random() % 1000);
  }
  std::string content() {
    const std::size_t size = random() % 4 == 0 ? 0 : random() % 20000;
    std::string text(size, '\0');
    const bool noise = random() % 2 == 0;
    for (std::size_t i = 0; i < size; ++i) {
      text[i] = noise ? static_cast<char>(random()) : "tile sprite level\n"[i % 18];
    }
    return text;
  }
  void fill(const fs::path& directory, int depth) {
    fs::create_directories(directory);
    const auto entries = random() % 5;
    for (std::mt19937::result_type i = 0; i < entries; ++i) {
      const fs::path path = directory / utf8_path(name());
      // A repeated name may already be a folder or a file, and writing over it as the other kind
      // would fail.
      if (fs::exists(path)) continue;
      // Recursion ends at depth 3, where only files are made. Starting from 0, that allows folders
      // three levels below the root.
      if (depth < 3 && random() % 3 == 0) {
        fill(path, depth + 1);  // possibly empty
      } else {
        write_file(path, content());
        if (random() % 4 == 0) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
      }
    }
  }
};

// The last release: a copy of the new build with top-level entries changed, dropped and added.
void derive_last_release(RandomTree& tree, const fs::path& build, const fs::path& last) {
  fs::copy(build, last, fs::copy_options::recursive);
  for (const auto& entry : fs::directory_iterator(last)) {
    if (entry.path().filename() == "tarnwick") continue;
    // On average a quarter of the top-level entries are dropped, a quarter are changed, and half,
    // the results 2 and 3, stay the same.
    switch (tree.random() % 4) {
      case 0:
        fs::remove_all(entry.path());  // new in this build
        break;
      case 1:
        if (entry.is_directory()) {
          tree.fill(entry.path() / "old", 1);
          // Guarantees a file that the new build lacks inside a folder that both have, even if the
          // random fill adds nothing. The round trip expects it to be gone after the update.
          write_file(entry.path() / "old/only-before.txt", "gone with the update");
        } else {
          write_file(entry.path(), "an older version");
        }
        break;
      default:
        break;  // unchanged
    }
  }
  if (tree.random() % 2 == 0) write_file(last / utf8_path(tree.name()), "only the last release");
  if (tree.random() % 2 == 0) write_file(last / "tarnwick", "the old game");
}

TEST(PackRoundTrip, TheUpdaterLeavesTheNewBuildButThePlayersData) {
  const int seeds = ON_WINDOWS ? 2 : 6;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const TempDir dir;
    RandomTree tree{std::mt19937(static_cast<std::mt19937::result_type>(seed))};
    const fs::path build = dir.path() / "build";
    tree.fill(build, 0);
    tree.fill(build / "assets", 1);
    write_file(build / "tarnwick", GAME + " " + std::to_string(seed));
    const fs::path last = dir.path() / "last";
    derive_last_release(tree, build, last);

    test_support::InstallRoot root;
    for (const auto& entry : fs::directory_iterator(last)) {
      fs::copy(entry.path(), root.path() / entry.path().filename(), fs::copy_options::recursive);
    }
    write_file(root / "saves/constants/music_volume", "80");
    write_file(root / "environment/updatetimestamp", "1");
    // Taken after the players' files are written and before the updater runs, so it holds the
    // state they must still have at the end.
    const Tree players = test_support::tree_of(root.path());

    pack::PackOptions options = options_for(build, root / "update.zip");
    // Seeds 3 and 6 pack without the last release; the others pass it as `since`. On Windows, with
    // seeds 1 and 2, only the second way is run.
    const bool since = seed % 3 != 0;
    if (since) options.since = last;
    const pack::PackResult result = pack::pack_update(options);
    const test_support::RunResult run = root.run();
    EXPECT_EQ(run.exit_status, 0) << run.err;

    // Names in this list are left out of the tree that is compared with the build, which has none
    // of them. Other things the updater leaves behind show up as a difference.
    const std::vector<std::string> player_names = {
        "logs", "saves", "environment", "updater", "updater.exe", ".tarnwick-updater.lock"};
    Tree expected = test_support::tree_of(build);
    // What only the last release had stays: an update cannot remove it.
    for (const auto& [path, value] : test_support::tree_of(last)) {
      // Only the top-level name decides. For "a-1/old/only-before.txt" it is "a-1", and if the
      // build has that folder, the old file is not expected to survive. A path without a slash is
      // taken whole.
      const std::string top = path.substr(0, path.find('/'));
      if (!fs::exists(build / utf8_path(top))) expected[path] = value;
    }
    if (since) {
      for (const std::string& name : result.not_removed) {
        EXPECT_TRUE(fs::exists(last / utf8_path(name))) << name;
        EXPECT_FALSE(fs::exists(build / utf8_path(name))) << name;
      }
    }
    const Tree actual = test_support::tree_of(root.path(), player_names);
    EXPECT_EQ(actual, expected) << test_support::tree_difference(actual, expected);
    // The players' data is as it was.
    for (const auto& [path, value] : players) {
      if (path.starts_with("saves") || path.starts_with("environment/updatetimestamp")) {
        EXPECT_EQ(test_support::tree_of(root.path())[path], value) << path;
      }
    }
  }
}

// ---- heavy cases, on request ----

// TARNWICK_PACK_HEAVY=1: a member over 4 GiB (ZIP64, streamed) and 70,000 files.
TEST(PackHeavy, AFileOver4GiBAnd70000Files) {
  if (std::getenv("TARNWICK_PACK_HEAVY") == nullptr) GTEST_SKIP() << "set TARNWICK_PACK_HEAVY=1";
  const TempDir dir;
  const fs::path build = dir.path() / "build";
  write_file(build / "tarnwick", GAME);
  // 70,000 is more than the 65,535 members that ZIP's 16-bit count can hold, so ZIP64 records are
  // needed for the count too. Each of the 100 folders gets 700 files.
  for (int i = 0; i < 70000; ++i) {
    write_file(build / "data" / std::to_string(i % 100) / (std::to_string(i) + ".txt"),
               "file " + std::to_string(i));
  }
  {
    // The enclosing scope closes and flushes the stream before the pack reads the file.
    std::ofstream big(build / "big.bin", std::ios::binary);
    // Seeking past the end and writing one byte gives a size of 4 GiB + 12345 + 1 without writing
    // out the gap; file systems with sparse files store little of it.
    big.seekp((std::int64_t{4} << 30) + 12345);
    big.put('!');
  }
  test_support::InstallRoot root;
  pack::pack_update(options_for(build, root / "update.zip"));
  const test_support::RunResult run = root.run();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(fs::file_size(root / "big.bin"), (std::uint64_t{4} << 30) + 12346);
  EXPECT_TRUE(fs::exists(root / "data/99/69999.txt"));
}

}  // namespace
