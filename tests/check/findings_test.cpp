// The findings under each platform's rules: one row per finding and platform, each with the
// members that show it and every finding expected of them (kind and member), in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "check/findings.hpp"
#include "zip/format.hpp"
#include "zip/member_name.hpp"
#include "zip/member_path.hpp"

namespace {

using check::FindingKind;
using platform::Os;

constexpr std::uint16_t UNIX = 0x031E;
constexpr std::uint16_t MS_DOS = 0x0014;

struct MemberRow {
  std::string name;
  std::uint32_t mode = 0100644;
  std::uint16_t made_by = UNIX;
  std::uint16_t flags = 0;
  std::uint16_t method = 8;
  // The name's bytes as stored, where `name` is their code page 437 reading.
  std::string stored = {};
};

// A member stored with `bytes` for its name and no UTF-8 flag, as the updater reads it.
MemberRow unflagged(const std::string& bytes) {
  return {zip::cp437_to_utf8(bytes), 0100644, UNIX, 0, 8, bytes};
}

struct Expected {
  FindingKind kind;
  std::string member;
  friend bool operator==(const Expected&, const Expected&) = default;
};

void PrintTo(const Expected& expected, std::ostream* out) {
  *out << check::finding_id(expected.kind) << " \"" << expected.member << '"';
}

struct FindingCase {
  std::string label;
  Os os;
  std::vector<MemberRow> members;
  std::vector<Expected> expected;
  std::vector<std::string> existing_directories = {};
  std::string windows_root = std::string(check::TYPICAL_WINDOWS_ROOT);
};

std::vector<zip::ArchiveMember> members_of(const std::vector<MemberRow>& rows) {
  std::vector<zip::ArchiveMember> members;
  for (const MemberRow& row : rows) {
    zip::ArchiveMember member;
    member.index = members.size();
    member.name = row.name;
    member.entry.raw_name = row.stored.empty() ? row.name : row.stored;
    member.entry.version_made_by = row.made_by;
    member.entry.external_attributes = row.mode << 16U;
    // A name given as UTF-8 text was stored flagged as such, unless its bytes are given.
    const bool ascii =
        std::ranges::all_of(row.name, [](char c) { return static_cast<unsigned char>(c) < 0x80U; });
    member.entry.flags = static_cast<std::uint16_t>(
        row.flags | (row.stored.empty() && !ascii ? zip::FLAG_UTF8_NAME : 0U));
    member.entry.method = row.method;
    members.push_back(std::move(member));
  }
  return members;
}

const std::string F = "tarnwick_update_2/";
const std::string LONG_NAME(240, 'n');  // fits Linux, not Windows under the typical root

// Rows are reported by their label.
void PrintTo(const FindingCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<FindingCase> both(const std::string& label, const std::vector<MemberRow>& members,
                              const std::vector<Expected>& on_linux,
                              const std::vector<Expected>& on_windows) {
  return {{label + "_linux", Os::posix, members, on_linux},
          {label + "_windows", Os::windows, members, on_windows}};
}

std::vector<FindingCase> cases() {
  std::vector<FindingCase> rows;
  auto add = [&rows](std::vector<FindingCase> more) {
    rows.insert(rows.end(), more.begin(), more.end());
  };
  add(both("clean_update", {{F}, {F + "tarnwick", 0100755}, {F + "assets/readme.txt"}}, {}, {}));
  add(both("several_candidates",
           {{"tarnwick_update_b/x"}, {"tarnwick_update_a/y"}, {"tarnwick_update"}},
           {{FindingKind::other_candidate, "tarnwick_update_a"},
            {FindingKind::outside_folder, "tarnwick_update_a/y"},
            {FindingKind::outside_folder, "tarnwick_update"}},
           {{FindingKind::other_candidate, "tarnwick_update_a"},
            {FindingKind::outside_folder, "tarnwick_update_a/y"},
            {FindingKind::outside_folder, "tarnwick_update"}}));
  add(both("member_outside_folder", {{F + "x"}, {"readme.txt"}, {"/" + F + "y"}},
           {{FindingKind::outside_folder, "readme.txt"}},
           {{FindingKind::outside_folder, "readme.txt"}}));
  add(both("folder_without_prefix", {{"update_2/x"}, {"Tarnwick_update/y"}},
           {{FindingKind::no_update_folder, ""}}, {{FindingKind::no_update_folder, ""}}));
  add(both("backslash_in_name", {{F + "assets\\a.png"}},
           {{FindingKind::target_differs, F + "assets\\a.png"},
            {FindingKind::backslash_name, F + "assets\\a.png"}},
           {{FindingKind::target_differs, F + "assets\\a.png"}}));
  add(both("reserved_characters_and_trailing_dot", {{F + "what?.txt"}, {F + "a:b"}, {F + "end."}},
           {{FindingKind::target_differs, F + "what?.txt"},
            {FindingKind::target_differs, F + "a:b"},
            {FindingKind::target_differs, F + "end."}},
           {{FindingKind::target_differs, F + "what?.txt"},
            {FindingKind::target_differs, F + "a:b"},
            {FindingKind::target_differs, F + "end."}}));
  add(both("device_names",
           {{F + "con.txt"},
            {F + "Lpt9"},
            {F + "aux/x"},
            {F + "NUL"},
            {F + "com10"},
            {F + "console.txt"},
            {F + "lpt0"}},
           {},
           {{FindingKind::device_name, F + "con.txt"},
            {FindingKind::device_name, F + "Lpt9"},
            {FindingKind::device_name, F + "aux/x"},
            {FindingKind::device_name, F + "NUL"}}));
  add(both("control_characters", {{F + "a\x01b.txt"}, {F + "tab\there/x"}, {F + "del\x7F"}}, {},
           {{FindingKind::control_character, F + "a\x01b.txt"},
            {FindingKind::control_character, F + "tab\there/x"}}));
  add(both("case_collisions",
           {{F + "Assets/a.png"},
            {F + "assets/b.png"},
            {F + "assets/c.png"},
            {F + "README"},
            {F + "readme"},
            {F + "\xC3\x84rger"},
            {F + "\xC3\xA4rger"}},
           {},
           {{FindingKind::case_collision, F + "assets/b.png"},
            {FindingKind::case_collision, F + "readme"},
            {FindingKind::case_collision, F + "\xC3\xA4rger"}}));
  add(both("long_path_on_windows", {{F + LONG_NAME}}, {},
           {{FindingKind::long_path, F + LONG_NAME}}));
  add(both("long_name_on_linux", {{F + std::string(256, 'n')}},
           {{FindingKind::long_path, F + std::string(256, 'n')}},
           {{FindingKind::long_path, F + std::string(256, 'n')}}));
  add(both("symbolic_link", {{F + "current", 0120777}, {F + "dos_made", 0120777, MS_DOS}},
           {{FindingKind::symbolic_link, F + "current"}},
           {{FindingKind::symbolic_link, F + "current"}}));
  add(both("execute_bits",
           {{F + "tarnwick", 0100755},
            {F + "tools/packer", 0100750},
            {F + "bin/", 040755},
            {F + "dos_made", 0100755, MS_DOS},
            {F + "data.bin", 0100644}},
           {{FindingKind::execute_bits_lost, F + "tools/packer"}}, {}));
  add(both("encrypted_or_unsupported",
           {{F + "secret", 0100644, UNIX, 1U},
            {F + "strong", 0100644, UNIX, 1U << 6},
            {F + "patch", 0100644, UNIX, 1U << 5},
            {F + "zstd", 0100644, UNIX, 0, 93}},
           {{FindingKind::unreadable_member, F + "secret"},
            {FindingKind::unreadable_member, F + "strong"},
            {FindingKind::unreadable_member, F + "patch"},
            {FindingKind::unreadable_member, F + "zstd"}},
           {{FindingKind::unreadable_member, F + "secret"},
            {FindingKind::unreadable_member, F + "strong"},
            {FindingKind::unreadable_member, F + "patch"},
            {FindingKind::unreadable_member, F + "zstd"}}));
  add(both("replaces_player_data_or_updater",
           {{F + "saves/constants/music_volume"},
            {F + "saves/other"},
            {F + "Logs/"},
            {F + "updater.exe"},
            {F + "environment/recentlyupdated"},
            {F + "assets/x"}},
           {{FindingKind::replaces_protected, F + "saves/constants/music_volume"},
            {FindingKind::replaces_protected, F + "updater.exe"},
            {FindingKind::replaces_protected, F + "environment/recentlyupdated"}},
           {{FindingKind::replaces_protected, F + "saves/constants/music_volume"},
            {FindingKind::replaces_protected, F + "Logs/"},
            {FindingKind::replaces_protected, F + "updater.exe"},
            {FindingKind::replaces_protected, F + "environment/recentlyupdated"}}));
  // Info-ZIP's zip in the C.UTF-8 locale: UTF-8 bytes, no flag. A flagged name, an ASCII one
  // and code page 437 bytes that are no UTF-8 read alike everywhere.
  add(both("unflagged_utf8_names",
           {unflagged(F + "M\xC3\xBAsica/a.ogg"),
            {F + "M\xC3\xBAsica/b.ogg", 0100644, UNIX, zip::FLAG_UTF8_NAME},
            unflagged(F + "plain.txt"),
            unflagged(F + "\x81"
                          "ber.txt")},
           {{FindingKind::unflagged_utf8_name, zip::cp437_to_utf8(F + "M\xC3\xBAsica/a.ogg")}},
           {{FindingKind::unflagged_utf8_name, zip::cp437_to_utf8(F + "M\xC3\xBAsica/a.ogg")}}));
  // The updater starts "tarnwick" alone: an update with only "tarnwick.exe" starts the old game.
  add(both("game_with_extension_only", {{F + "tarnwick.exe", 0100755}, {F + "assets/a"}},
           {{FindingKind::execute_bits_lost, F + "tarnwick.exe"},
            {FindingKind::game_with_extension, F + "tarnwick.exe"}},
           {{FindingKind::game_with_extension, F + "tarnwick.exe"}}));
  add(both("game_with_and_without_extension", {{F + "tarnwick.exe"}, {F + "tarnwick", 0100755}}, {},
           {}));
  add(both("game_in_other_case", {{F + "Tarnwick"}, {F + "TARNWICK.EXE"}},
           {{FindingKind::game_with_extension, F + "TARNWICK.EXE"}}, {}));
  add(both("game_with_extension_outside_folder", {{F + "a"}, {"tarnwick.exe"}},
           {{FindingKind::outside_folder, "tarnwick.exe"}},
           {{FindingKind::outside_folder, "tarnwick.exe"}}));
  // A self-update: the merge makes the new updater executable, whatever was stored.
  add(both("updater_in_the_update",
           {{F + "updater", 0100755}, {F + "updater.exe"}, {F + "tools/updater", 0100644}},
           {{FindingKind::replaces_protected, F + "updater"},
            {FindingKind::replaces_protected, F + "updater.exe"}},
           {{FindingKind::replaces_protected, F + "updater"},
            {FindingKind::replaces_protected, F + "updater.exe"}}));
  // A folder with the prefix that stands in the install root, left by an earlier run, is never
  // merged where the archive writes nothing into it; where it does, it comes before the
  // archive's other folders.
  rows.push_back({"stale_candidate_left_alone_linux",
                  Os::posix,
                  {{F + "x"}},
                  {{FindingKind::other_candidate, "tarnwick_update_old"}},
                  {"assets", "tarnwick_update_old"}});
  rows.push_back({"existing_candidate_written_into_first_linux",
                  Os::posix,
                  {{F + "x"}, {"tarnwick_update_old/y"}},
                  {{FindingKind::other_candidate, "tarnwick_update_2"},
                   {FindingKind::outside_folder, F + "x"}},
                  {"assets", "tarnwick_update_old"}});
  // Measured under the given install root: 236 + 17 + 1 + 5 characters make 259, one more 260.
  const std::string root = "C:\\" + std::string(232, 'r') + "\\";
  rows.push_back(
      {"path_of_259_characters_fits_windows", Os::windows, {{F + "12345"}}, {}, {}, root});
  rows.push_back({"path_of_260_characters_is_long_windows",
                  Os::windows,
                  {{F + "123456"}},
                  {{FindingKind::long_path, F + "123456"}},
                  {},
                  root});
  return rows;
}

class Findings : public testing::TestWithParam<FindingCase> {};

TEST_P(Findings, AreTheExpectedOnes) {
  const FindingCase& row = GetParam();
  check::FindingContext context;
  context.existing_directories = row.existing_directories;
  context.windows_root = row.windows_root;
  const std::vector<zip::ArchiveMember> members = members_of(row.members);
  std::vector<Expected> found;
  for (const check::Finding& finding :
       check::find_findings(check::MemberPaths(members), row.os, context)) {
    EXPECT_EQ(finding.os, row.os);
    EXPECT_FALSE(finding.text.empty());
    found.push_back({finding.kind, finding.member});
  }
  EXPECT_EQ(found, row.expected);
}

// The updater on Windows refuses such a member: a warning that the file merely cannot exist
// there would hide that the whole install fails.
TEST(DeviceNameFinding, SaysThatTheInstallFailsOnWindows) {
  const std::vector<zip::ArchiveMember> members = members_of({{"tarnwick_update/aux.png"}});
  const std::vector<check::Finding> findings =
      check::find_findings(check::MemberPaths(members), Os::windows, check::FindingContext{});
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_EQ(findings[0].kind, FindingKind::device_name);
  EXPECT_NE(findings[0].text.find("install fails"), std::string::npos) << findings[0].text;
}

// Exit status 3 goes by this: the players' saves, logs and markers, replaced whole by the update
// or overwritten in place by a member outside it; not the updater, not the game's own files.
TEST(PlayerDataFinding, IsTheReplacementOrOverwritingOfThePlayersData) {
  const std::vector<zip::ArchiveMember> members = members_of({{F + "saves/a"},
                                                              {F + "logs/"},
                                                              {F + "Environment/x"},
                                                              {F + "updater"},
                                                              {F + "assets/x"},
                                                              {"saves/constants/music_volume"},
                                                              {"assets/y"}});
  for (const Os os : {Os::posix, Os::windows}) {
    std::vector<Expected> losing;
    std::vector<Expected> not_losing;
    for (const check::Finding& finding :
         check::find_findings(check::MemberPaths(members), os, check::FindingContext{})) {
      (finding.loses_player_data ? losing : not_losing).push_back({finding.kind, finding.member});
    }
    std::vector<Expected> expected = {{FindingKind::replaces_protected, F + "saves/a"},
                                      {FindingKind::replaces_protected, F + "logs/"}};
    if (os == Os::windows)
      expected.push_back({FindingKind::replaces_protected, F + "Environment/x"});
    expected.push_back({FindingKind::outside_folder, "saves/constants/music_volume"});
    EXPECT_EQ(losing, expected) << (os == Os::windows ? "Windows" : "Linux");
    EXPECT_NE(std::ranges::find(not_losing, Expected{FindingKind::outside_folder, "assets/y"}),
              not_losing.end());
    EXPECT_NE(
        std::ranges::find(not_losing, Expected{FindingKind::replaces_protected, F + "updater"}),
        not_losing.end());
  }
}

// Each name is shown both ways: as the updater installs it and as other tools show it.
TEST(UnflaggedUtf8Finding, ShowsTheNameBothWays) {
  const std::vector<zip::ArchiveMember> members = members_of({unflagged(F + "M\xC3\xBAsica")});
  const std::vector<check::Finding> findings =
      check::find_findings(check::MemberPaths(members), Os::posix, check::FindingContext{});
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_NE(findings[0].text.find("installs \"" + F + "M\xE2\x94\x9C\xE2\x95\x91sica\""),
            std::string::npos)
      << findings[0].text;
  EXPECT_NE(findings[0].text.find("\"" + F + "M\xC3\xBAsica\""), std::string::npos)
      << findings[0].text;
}

// Windows' compressed folders write Deflate64 for large files: the finding names the method,
// not its number alone, and says that nothing is installed.
TEST(UnreadableMemberFinding, NamesTheMethodAndThatNothingIsWritten) {
  const std::vector<zip::ArchiveMember> members =
      members_of({{F + "big.pak", 0100644, UNIX, 0, 9}});
  const std::vector<check::Finding> findings =
      check::find_findings(check::MemberPaths(members), Os::windows, check::FindingContext{});
  ASSERT_EQ(findings.size(), 1U);
  EXPECT_EQ(findings[0].kind, FindingKind::unreadable_member);
  EXPECT_NE(findings[0].text.find("method 9 (Deflate64)"), std::string::npos) << findings[0].text;
  EXPECT_NE(findings[0].text.find("before it writes any member"), std::string::npos)
      << findings[0].text;
}

INSTANTIATE_TEST_SUITE_P(Rules, Findings, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<FindingCase>& row) {
                           return row.param.label;
                         });

// A folder of the root that the archive does not write into is no candidate: it was left by an
// earlier run, and merging it would install that run's update.
TEST(UpdateFolder, IsTheFirstCandidateOfTheRootThatTheArchiveWritesIntoThenOfTheArchive) {
  const std::vector<zip::ArchiveMember> members =
      members_of({{"readme"}, {"tarnwick_update_b/x"}, {"tarnwick_update_a/"}, {"other/y"}});
  check::FindingContext context;
  EXPECT_EQ(check::update_folder_under(check::MemberPaths(members), Os::posix, context).candidates,
            (std::vector<std::string>{"tarnwick_update_b", "tarnwick_update_a"}));
  context.existing_directories = {"logs", "tarnwick_update_z", "tarnwick_update_a",
                                  "tarnwick_updatE"};
  const check::UpdateFolderChoice choice =
      check::update_folder_under(check::MemberPaths(members), Os::posix, context);
  EXPECT_EQ(choice.candidates,
            (std::vector<std::string>{"tarnwick_update_a", "tarnwick_update_b"}));
  EXPECT_FALSE(choice.certain());
}

TEST(UpdateFolder, FollowsEachPlatformsTargets) {
  // Windows cuts the trailing dot and reads the backslash as a separator.
  const std::vector<zip::ArchiveMember> members = members_of({{"tarnwick_update_1.\\x"}});
  const check::FindingContext context;
  EXPECT_FALSE(check::update_folder_under(check::MemberPaths(members), Os::posix, context).found());
  EXPECT_EQ(check::update_folder_under(check::MemberPaths(members), Os::windows, context).chosen(),
            "tarnwick_update_1");
}

}  // namespace
