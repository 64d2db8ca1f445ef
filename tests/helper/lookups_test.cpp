// The fixed lookup tables: asset paths, colours and audio folders, and what a miss writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "helper.hpp"
#include "support/helper_printers.hpp"
#include "support/log_records.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::error_bodies;
using test_support::error_body;

// Both constants hold a whole record body in the form error_bodies() gives back, so the tests can
// compare complete lists of records. The body names no key, so each miss of one kind is expected
// to leave the same text.
const std::string COLOR_MISS = error_body("Can't find color!");
const std::string AUDIO_MISS = error_body("Can't find audio path!");

// A fresh working directory with an empty logs directory.
class LookupsTest : public ::testing::Test {
 protected:
  // The member cwd_ is constructed before this body runs, so the relative path lands in the
  // temporary directory and not in the one the tests were started from.
  LookupsTest() { fs::create_directory("logs"); }

  // Nothing was written to any log.
  static void expect_no_log_files() {
    // The fixture makes only the directory, so a log file that exists here was created by the
    // lookups under test.
    EXPECT_FALSE(fs::exists("logs/error.log"));
    EXPECT_FALSE(fs::exists("logs/event.log"));
  }

  // GoogleTest builds a new fixture for each test, so no records carry over from one test to
  // another and the exact counts below hold in any order of tests.
  test_support::TempCwd cwd_;
};

// ---- assets ---------------------------------------------------------------------------------

TEST_F(LookupsTest, EveryAssetKeyGivesItsPath) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"title", "assets/images/main/title.png"},
      {"default_font", "assets/font/OpenSansPX.ttf"},
      {"splashpt1", "assets/images/main/splashpt1.png"},
      {"splashpt2", "assets/images/main/splashpt2.png"},
      {"linux_icon", "assets/images/build/linux.png"},
      {"windows_icon", "assets/images/build/windows.ico"},
      {"multiplierupgrade", "assets/images/main/multiplierupgrade.png"},
      {"clock", "assets/images/main/clock.png"},
  };
  for (const auto& [key, path] : table) {
    EXPECT_EQ(helper::asset(key), path) << key;
  }
  expect_no_log_files();
}

TEST_F(LookupsTest, AssetKeysMatchExactlyAndAMissWritesNothing) {
  // Near misses of real keys: other case, a space or line break at either end, nothing at all, and
  // a path from the value side of the table.
  for (const std::string_view key : {"Title", "title ", " title", "", "TITLE", "assets",
                                     "assets/images/main/title.png", "clock\n"}) {
    EXPECT_EQ(helper::asset(key), std::nullopt) << "'" << key << "'";
  }
  expect_no_log_files();
}

// ---- colours --------------------------------------------------------------------------------

TEST_F(LookupsTest, EveryColourNameGivesItsTriple) {
  const std::pair<std::string_view, helper::Color> table[] = {
      {"red", {255, 0, 0}},      {"green", {0, 255, 0}}, {"blue", {0, 0, 255}},
      {"purple", {128, 0, 128}}, {"black", {0, 0, 0}},   {"white", {255, 255, 255}},
  };
  for (const auto& [name, color] : table) {
    EXPECT_EQ(helper::get_colors(name), color) << name;
  }
  expect_no_log_files();
}

TEST_F(LookupsTest, AnUnknownColourGivesGreyAndOneRecordPerCall) {
  // "re" is a mere prefix of "red", and "grey" describes the fallback colour without being a key.
  const std::string_view misses[] = {"Purple", "purple ", "", "grey", "RED", "re"};
  for (const std::string_view name : misses) {
    EXPECT_EQ(helper::get_colors(name), (helper::Color{128, 128, 128})) << "'" << name << "'";
  }
  // Six misses must leave six equal records. For "grey" this is the telling check, since the
  // colour returned would look the same if the name were in the table.
  EXPECT_EQ(error_bodies(), std::vector<std::string>(std::size(misses), COLOR_MISS));
  EXPECT_FALSE(fs::exists("logs/event.log"));
}

TEST_F(LookupsTest, TenColourMissesAppendTenRecords) {
  // The same name each time, so a lookup that reported a repeated miss only once would fail here.
  for (int i = 0; i < 10; ++i) helper::get_colors("Purple");
  EXPECT_EQ(error_bodies(), std::vector<std::string>(10, COLOR_MISS));
}

// ---- audio ----------------------------------------------------------------------------------

TEST_F(LookupsTest, AudioKindsMatchInAnyCase) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"music", "assets/sounds/music"}, {"MUSIC", "assets/sounds/music"},
      {"Music", "assets/sounds/music"}, {"mUsIc", "assets/sounds/music"},
      {"sfx", "assets/sounds/sfx"},     {"SFX", "assets/sounds/sfx"},
      {"Sfx", "assets/sounds/sfx"},
  };
  for (const auto& [kind, folder] : table) {
    EXPECT_EQ(helper::audio_path(kind), folder) << kind;
  }
  expect_no_log_files();
}

TEST_F(LookupsTest, AnUnknownAudioKindGivesNoValueAndOneRecordPerCall) {
  const std::string_view misses[] = {
      " music",
      "music ",
      "musics",
      "sound",
      "",
      "sfx\t",
      // Capital I with dot above lower-cases to i and a combining dot, which is no key.
      "MUS\u0130C",
      // Fullwidth letters have lower-case mappings of their own, outside ASCII.
      "\uff33\uff26\uff38",
  };
  for (const std::string_view kind : misses) {
    EXPECT_EQ(helper::audio_path(kind), std::nullopt) << "'" << kind << "'";
  }
  // The count follows the array, so a new miss can be added above without changing this line.
  EXPECT_EQ(error_bodies(), std::vector<std::string>(std::size(misses), AUDIO_MISS));
  EXPECT_FALSE(fs::exists("logs/event.log"));
}

// ---- a miss whose record cannot be written --------------------------------------------------

TEST(LookupsWithoutLogs, AMissReportsTheFailedErrorAppendToTheCaller) {
  // A plain TEST without the fixture, so no logs directory exists and appending a record has to
  // fail.
  test_support::TempCwd cwd;

  // The exception takes the place of the grey fallback: a caller gets no colour when the miss
  // can't be recorded.
  EXPECT_THROW(helper::get_colors("Purple"), std::system_error);
  EXPECT_THROW(helper::audio_path("sound"), std::system_error);
  // Hits write nothing and so need no logs directory.
  EXPECT_EQ(helper::get_colors("purple"), (helper::Color{128, 0, 128}));
  EXPECT_EQ(helper::audio_path("SFX"), "assets/sounds/sfx");
  // Checked last, so it covers the failed appends as well as the hits: none of them may create the
  // directory.
  EXPECT_FALSE(fs::exists("logs"));
}

}  // namespace
