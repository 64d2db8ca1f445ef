// Saved constants in saves/constants: the write/read pair, the leaderboard opt-in and the
// default volume files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "helper.hpp"
#include "platform/platform.hpp"
#include "support/log_records.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::error_bodies;
using test_support::error_body;
using test_support::event_bodies;
using test_support::event_body;
using test_support::read_all;
using test_support::write_all;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A saved constant's file as the messages name it: joined with the platform's separator.
std::string constant_file(const char* name) {
  return platform::join_path("saves/constants", name);
}

// Each call to create_volume_files that returns is expected to log one of these texts per volume
// file: the "created" one when nothing was at the path, the "exists" one otherwise.
const std::string MUSIC_CREATED = "Music volume file creation: music_volume file created";
const std::string MUSIC_EXISTS = "Music volume file creation: music_volume file exists";
const std::string SFX_CREATED = "SFX volume file creation: sfx_volume file created";
const std::string SFX_EXISTS = "SFX volume file creation: sfx_volume file exists";

// A fresh working directory with a logs directory, so that events and errors can be appended.
class SavedConstantsTest : public ::testing::Test {
 protected:
  // cwd_ is a member, so it is constructed before this body runs and the relative path is resolved
  // in the temporary directory. Without logs, the first event append throws, as the last test of
  // this group shows.
  SavedConstantsTest() { fs::create_directory("logs"); }
  test_support::TempCwd cwd_;
};

TEST_F(SavedConstantsTest, WriteAndReadUseTheConstantsDirectory) {
  helper::write_constant_to_file("music_volume", 50);
  helper::write_constant_to_file("music_volume", 7);

  EXPECT_EQ(read_all("saves/constants/music_volume"), "7");
  EXPECT_EQ(helper::read_constant_from_file("music_volume"), "7");
  // ElementsAre fixes both order and number. The first write logs the directory before its own
  // value, the second finds the directory and logs only its value, and the successful read adds
  // nothing.
  EXPECT_THAT(event_bodies(),
              ElementsAre(event_body("Directory created: saves/constants"),
                          event_body("Constant '50' written to " + constant_file("music_volume")),
                          event_body("Constant '7' written to " + constant_file("music_volume"))));
  // The environment directory belongs to write_envar_to_file; a constant must not end up there.
  EXPECT_FALSE(fs::exists("environment"));
}

TEST_F(SavedConstantsTest, ReadingAMissingConstantGivesNoValueAndLogsTheEvent) {
  EXPECT_EQ(helper::read_constant_from_file("sfx_volume"), std::nullopt);
  // Unlike a write, a read must not create the directory.
  EXPECT_FALSE(fs::exists("saves"));
  EXPECT_THAT(event_bodies(),
              ElementsAre(event_body("File " + constant_file("sfx_volume") + " does not exist.")));
}

// ---- leaderboard opt-in ---------------------------------------------------------------------

TEST_F(SavedConstantsTest, LeaderboardOptInIsFalseAndLoggedOnEveryCallWhileMissing) {
  EXPECT_FALSE(helper::check_leaderboard_opt());
  // The second call shows that the missing file is looked up and logged again, not remembered from
  // the first call.
  EXPECT_FALSE(helper::check_leaderboard_opt());
  const std::string missing =
      event_body("File " + constant_file("leaderboard_opt_in") + " does not exist.");
  EXPECT_THAT(event_bodies(), ElementsAre(missing, missing));
  // A missing file counts as an ordinary event, so the error log is not even created.
  EXPECT_FALSE(fs::exists("logs/error.log"));
}

TEST_F(SavedConstantsTest, LeaderboardOptInIsThePresenceOfTheFileWhateverItHolds) {
  fs::create_directories("saves/constants");
  for (const std::string content : {"", "false", "0", "  \n", "true"}) {
    SCOPED_TRACE("content '" + content + "'");
    write_all("saves/constants/leaderboard_opt_in", content);
    EXPECT_TRUE(helper::check_leaderboard_opt());
  }
  // The logs are read once after all five rounds, so a present file must have added neither an
  // event nor an error in any of them.
  EXPECT_THAT(event_bodies(), IsEmpty());
  EXPECT_THAT(error_bodies(), IsEmpty());
}

TEST_F(SavedConstantsTest, UnreadableLeaderboardOptInIsFalseAndLogsAnError) {
  // The path exists but cannot be read as a file, so the result is the same false as for a missing
  // file, while the report goes to the error log instead of the event log.
  fs::create_directories("saves/constants/leaderboard_opt_in");  // a directory cannot be read

  EXPECT_FALSE(helper::check_leaderboard_opt());

  EXPECT_THAT(error_bodies(),
              ElementsAre(error_body("Error reading from file: " +
                                     constant_file("leaderboard_opt_in") + ": Is a directory")));
}

// ---- volume files ---------------------------------------------------------------------------

TEST_F(SavedConstantsTest, VolumeFilesAreCreatedWithBothLevelsAndNoDirectoryEvent) {
  helper::create_volume_files(50);

  EXPECT_TRUE(fs::is_directory("saves/constants"));
  EXPECT_EQ(read_all("saves/constants/music_volume"), "50");
  EXPECT_EQ(read_all("saves/constants/sfx_volume"), "50");
  // Music is finished before sound effects begin, and for each file the write event precedes the
  // creation event. The directory is new here too, yet it gets no event, unlike the first write
  // through write_constant_to_file.
  EXPECT_THAT(event_bodies(),
              ElementsAre(event_body("Constant '50' written to " + constant_file("music_volume")),
                          event_body(MUSIC_CREATED),
                          event_body("Constant '50' written to " + constant_file("sfx_volume")),
                          event_body(SFX_CREATED)));
  EXPECT_FALSE(fs::exists("logs/error.log"));
}

// One row: name becomes the suffix of the generated test name, volume may hold an int, a double or
// a float, and text is the exact file content expected for it.
struct VolumeText {
  const char* name;
  helper::Value volume;
  std::string text;
};

// The base fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class VolumeTextTest : public SavedConstantsTest,
                       public ::testing::WithParamInterface<VolumeText> {};

TEST_P(VolumeTextTest, DefaultVolumeIsWrittenInItsTextForm) {
  helper::create_volume_files(GetParam().volume);

  EXPECT_EQ(read_all("saves/constants/music_volume"), GetParam().text);
  EXPECT_EQ(read_all("saves/constants/sfx_volume"), GetParam().text);
}

// The text depends on the type as well as the number: the double 1.0 keeps its ".0", while the int
// 100 has no fraction. 0.75F is exact in binary, so widening it to double brings in no extra
// digits.
INSTANTIATE_TEST_SUITE_P(
    Numbers, VolumeTextTest,
    ::testing::Values(VolumeText{"Half", 0.5, "0.5"}, VolumeText{"WholeDouble", 1.0, "1.0"},
                      VolumeText{"Hundred", 100, "100"}, VolumeText{"Zero", 0, "0"},
                      VolumeText{"Float", 0.75F, "0.75"}, VolumeText{"Negative", -3, "-3"}),
    [](const ::testing::TestParamInfo<VolumeText>& row) { return std::string(row.param.name); });

TEST_F(SavedConstantsTest, ExistingVolumeFilesAreLeftAloneWhateverTheyHold) {
  fs::create_directories("saves/constants");
  for (const std::string content : {"80", "", "loud"}) {
    SCOPED_TRACE("content '" + content + "'");
    write_all("saves/constants/music_volume", content);
    // The added "!" makes the two files differ, so mixing them up would show, and it also pairs an
    // empty music file with a sound effects file that is not empty.
    write_all("saves/constants/sfx_volume", content + "!");
    // Each round must see only its own two events; without this the second round would find four.
    // In the first round there is no file yet, and fs::remove then just returns false.
    fs::remove("logs/event.log");

    helper::create_volume_files(50);

    EXPECT_EQ(read_all("saves/constants/music_volume"), content);
    EXPECT_EQ(read_all("saves/constants/sfx_volume"), content + "!");
    EXPECT_THAT(event_bodies(), ElementsAre(event_body(MUSIC_EXISTS), event_body(SFX_EXISTS)));
  }
}

TEST_F(SavedConstantsTest, EachVolumeFileIsHandledOnItsOwn) {
  fs::create_directories("saves/constants");
  // Only one file exists beforehand, so a single call has to take both branches: music is created
  // with 50 while sound effects keeps its 20.
  write_all("saves/constants/sfx_volume", "20");

  helper::create_volume_files(50);

  EXPECT_EQ(read_all("saves/constants/music_volume"), "50");
  EXPECT_EQ(read_all("saves/constants/sfx_volume"), "20");
  EXPECT_THAT(event_bodies(),
              ElementsAre(event_body("Constant '50' written to " + constant_file("music_volume")),
                          event_body(MUSIC_CREATED), event_body(SFX_EXISTS)));
}

TEST_F(SavedConstantsTest, ADirectoryAtAVolumePathCountsAsAnExistingFile) {
  // What counts is that something exists at the path, not that it is a regular file. No write is
  // attempted there, and the sound effects file is still created afterwards.
  fs::create_directories("saves/constants/music_volume");

  helper::create_volume_files(50);

  EXPECT_TRUE(fs::is_directory("saves/constants/music_volume"));
  EXPECT_EQ(read_all("saves/constants/sfx_volume"), "50");
  EXPECT_THAT(event_bodies(),
              ElementsAre(event_body(MUSIC_EXISTS),
                          event_body("Constant '50' written to " + constant_file("sfx_volume")),
                          event_body(SFX_CREATED)));
}

TEST_F(SavedConstantsTest, AFileNamedConstantsFailsBothWritesAndTheCallReturns) {
  fs::create_directory("saves");
  // The path saves/constants already exists, so the call gets as far as the writes. Each of them
  // fails below a regular file, and that failure is logged rather than thrown.
  write_all("saves/constants", "not a directory");

  helper::create_volume_files(50);

  EXPECT_EQ(read_all("saves/constants"), "not a directory");
  // The creation event does not depend on the outcome of the write: the "Constant '50' written"
  // events are absent, yet both creation events are there.
  EXPECT_THAT(event_bodies(), ElementsAre(event_body(MUSIC_CREATED), event_body(SFX_CREATED)));
  EXPECT_THAT(error_bodies(),
              ElementsAre(error_body("Error writing to file: " + constant_file("music_volume") +
                                     ": Not a directory"),
                          error_body("Error writing to file: " + constant_file("sfx_volume") +
                                     ": Not a directory")));
}

TEST_F(SavedConstantsTest, AnUncreatableDirectoryReachesTheCallerBeforeAnyLog) {
  // The regular file is now one level higher, so saves/constants does not exist and cannot be
  // made. That failure is thrown, in contrast to the logged write failures of the previous test.
  write_all("saves", "a regular file on the way");

  try {
    helper::create_volume_files(50);
    FAIL() << "expected std::system_error";
  } catch (const std::system_error& error) {
    EXPECT_STREQ(error.what(), "saves/constants: Not a directory");
    // Comparing with std::errc goes through the portable error condition, so the check does not
    // depend on the platform's own error number.
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
  EXPECT_EQ(read_all("saves"), "a regular file on the way");
  // The fixture made the logs directory, so a record could have been written; the absent files
  // show that nothing was logged before the exception.
  EXPECT_FALSE(fs::exists("logs/event.log"));
  EXPECT_FALSE(fs::exists("logs/error.log"));
}

TEST_F(SavedConstantsTest, TextThatIsNoNumberIsRejectedBeforeAnythingIsTouched) {
  // Even "50" is refused: a Value that holds text is no number, whatever its characters spell.
  for (const helper::Value& text :
       {helper::Value("50"), helper::Value(""), helper::Value("loud")}) {
    EXPECT_THROW(helper::create_volume_files(text), std::invalid_argument) << text.text();
  }
  // The check of the value has to come before the directory is created and before any logging.
  EXPECT_FALSE(fs::exists("saves"));
  EXPECT_FALSE(fs::exists("logs/event.log"));
  EXPECT_FALSE(fs::exists("logs/error.log"));
}

// This uses TEST with its own TempCwd because the fixture would create the logs directory that
// must be missing here.
TEST(SavedConstantsWithoutLogs, FailedEventAppendEndsTheCallBeforeTheSoundEffectsFile) {
  test_support::TempCwd cwd;
  // With the directory already present, the first thing to fail is the event append after the
  // music value is written.
  fs::create_directories("saves/constants");

  EXPECT_THROW(helper::create_volume_files(50), std::system_error);

  // The value is stored before its event is appended, so music holds 50 although the call threw,
  // and the sound effects file was never reached.
  EXPECT_EQ(read_all("saves/constants/music_volume"), "50");
  EXPECT_FALSE(fs::exists("saves/constants/sfx_volume"));
  // Logging an event does not create the logs directory by itself.
  EXPECT_FALSE(fs::exists("logs"));
}

}  // namespace
