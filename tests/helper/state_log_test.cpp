// State-transition logs: where each state type's log lies, and the records appended to it.
#include "helper/state_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "helper.hpp"
#include "platform/platform.hpp"
#include "support/log_records.hpp"
#include "support/temp_cwd.hpp"
#include "support/wine.hpp"

namespace {

namespace fs = std::filesystem;
using platform::Os;
using test_support::read_all;
using test_support::record_bodies;
using test_support::write_all;
using ::testing::ElementsAre;

// ---- where the log lies ---------------------------------------------------------------------

struct LogPathCase {
  const char* name;
  std::string state_type;
  // Both an absent and an empty value mean that the type directory lies directly under logs; the
  // first two rows expect the same path.
  std::optional<std::string> sub_dir;
  std::string directory;  // forward slashes on every platform
  std::string filename;   // joined with the platform's separator
};

// Non-ASCII names are UTF-8; the file name takes the Unicode default full lower-casing.
const LogPathCase LOG_PATH_CASES[] = {
    {"NoSubDir", "Player", std::nullopt, "logs/Player_Logs", "player_transitions.log"},
    {"EmptySubDir", "Player", "", "logs/Player_Logs", "player_transitions.log"},
    {"SubDir", "Player", "Level1", "logs/Level1/Player_Logs", "player_transitions.log"},
    {"NestedSubDir", "Player", "World/Level1", "logs/World/Level1/Player_Logs",
     "player_transitions.log"},
    {"EmptyType", "", std::nullopt, "logs/_Logs", "_transitions.log"},
    {"DigitAndUnderscore", "Boss_2", std::nullopt, "logs/Boss_2_Logs", "boss_2_transitions.log"},
    {"LowerCaseType", "player", std::nullopt, "logs/player_Logs", "player_transitions.log"},
    // Capital I with dot above becomes i and a combining dot above.
    {"CapitalIWithDot", "\u0130STANBUL", std::nullopt, "logs/\u0130STANBUL_Logs",
     "i\u0307stanbul_transitions.log"},
    // A capital sigma at the end of a word becomes the final sigma, elsewhere the small sigma.
    {"FinalSigma", "\u039f\u0394\u039f\u03a3", std::nullopt, "logs/\u039f\u0394\u039f\u03a3_Logs",
     "\u03bf\u03b4\u03bf\u03c2_transitions.log"},
    {"SigmaNotFinal", "\u03a3\u0391", std::nullopt, "logs/\u03a3\u0391_Logs",
     "\u03c3\u03b1_transitions.log"},
    // Letters beyond A to Z: accented Latin, a titlecase digraph, the Kelvin sign.
    {"AccentedLatin", "\u00c9T\u00c9", std::nullopt, "logs/\u00c9T\u00c9_Logs",
     "\u00e9t\u00e9_transitions.log"},
    {"TitlecaseDigraph", "\u01c5x", std::nullopt, "logs/\u01c5x_Logs", "\u01c6x_transitions.log"},
    {"KelvinSign", "\u212a", std::nullopt, "logs/\u212a_Logs", "k_transitions.log"},
};

class StateLogPath : public testing::TestWithParam<LogPathCase> {};

TEST_P(StateLogPath, DirectoryKeepsTheCaseFileNameIsLowerCased) {
  const LogPathCase& c = GetParam();
  // The view points into the parameter's own string, which outlives the calls below. An absent
  // value stays absent instead of turning into an empty one, so both forms are really passed on.
  const std::optional<std::string_view> sub_dir =
      c.sub_dir ? std::optional<std::string_view>(*c.sub_dir) : std::nullopt;

  EXPECT_EQ(helper::state_log::type_log_directory(c.state_type, sub_dir), c.directory);
  // The platform is an argument, so both separators are checked on any host. Only the join before
  // the file name changes: "Player" gives logs/Player_Logs/player_transitions.log on POSIX and
  // logs/Player_Logs\player_transitions.log on Windows.
  EXPECT_EQ(helper::state_log::transition_log_path(c.state_type, sub_dir, Os::posix),
            c.directory + "/" + c.filename);
  EXPECT_EQ(helper::state_log::transition_log_path(c.state_type, sub_dir, Os::windows),
            c.directory + "\\" + c.filename);
}

INSTANTIATE_TEST_SUITE_P(Types, StateLogPath, testing::ValuesIn(LOG_PATH_CASES),
                         [](const testing::TestParamInfo<LogPathCase>& row) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the row's own label is used; a state type may be empty or
                           // contain other letters.
                           return std::string(row.param.name);
                         });

// ---- appending records ----------------------------------------------------------------------

class StateLogTest : public ::testing::Test {
 protected:
  // The tests start without a logs directory, so the helper has to create every level itself.
  test_support::TempCwd cwd_;
};

// One record ended by the platform's line end.
const std::regex RECORD_LINE(
    R"(\{"timestamp": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?", "type": "Player", )"
    R"("ticks": 937, "from": "idle", "to": "running"\})" +
    std::string(platform::host_os == Os::windows ? R"(\r\n)" : R"(\n)"));

TEST_F(StateLogTest, FirstCallCreatesEveryDirectoryAndWritesOneLine) {
  helper::log_state_transition("idle", "running", "Player", 937);

  const std::string content = read_all("logs/Player_Logs/player_transitions.log");
  // regex_match must cover the whole content, so a second record, a missing line end or the wrong
  // kind of line end fails. The fraction of the second may be absent, but if present it has six
  // digits.
  EXPECT_TRUE(std::regex_match(content, RECORD_LINE)) << content;
}

TEST_F(StateLogTest, SecondCallAppendsASecondLine) {
  helper::log_state_transition("idle", "running", "Player", 937);
  helper::log_state_transition("idle", "running", "Player", 937);

  const std::string content = read_all("logs/Player_Logs/player_transitions.log");
  // This is the index just after the first line end, which also works for "\r\n". If there were no
  // line end, npos + 1 would wrap to 0, the first part would be empty and its match would fail.
  const std::size_t first_end = content.find('\n') + 1;
  EXPECT_TRUE(std::regex_match(content.substr(0, first_end), RECORD_LINE)) << content;
  EXPECT_TRUE(std::regex_match(content.substr(first_end), RECORD_LINE)) << content;
}

TEST_F(StateLogTest, TicksAreNullWhenAbsentAndExactOtherwise) {
  // Zero must be written as 0 and not be taken for an absent value. The two limits show that no
  // digit is lost: passed through a double, 9223372036854775807 would become 9223372036854775808.
  const std::optional<std::int64_t> ticks[] = {std::nullopt, 0, -5,
                                               std::numeric_limits<std::int64_t>::min(),
                                               std::numeric_limits<std::int64_t>::max()};
  for (const std::optional<std::int64_t>& t : ticks) {
    helper::log_state_transition("a", "b", "Clock", t);
  }
  // Leaving the argument out must give the same null as passing std::nullopt.
  helper::log_state_transition("a", "b", "Clock");

  // The compared bodies begin after the timestamp, the one part that changes from run to run.
  EXPECT_THAT(
      record_bodies("logs/Clock_Logs/clock_transitions.log"),
      ElementsAre(R"("type": "Clock", "ticks": null, "from": "a", "to": "b"})",
                  R"("type": "Clock", "ticks": 0, "from": "a", "to": "b"})",
                  R"("type": "Clock", "ticks": -5, "from": "a", "to": "b"})",
                  R"("type": "Clock", "ticks": -9223372036854775808, "from": "a", "to": "b"})",
                  R"("type": "Clock", "ticks": 9223372036854775807, "from": "a", "to": "b"})",
                  R"("type": "Clock", "ticks": null, "from": "a", "to": "b"})"));
}

TEST_F(StateLogTest, SubDirAbsentEmptyAndNestedPlaceTheTypeDirectory) {
  helper::log_state_transition("a", "b", "Player");
  helper::log_state_transition("a", "b", "Player", std::nullopt, "");
  helper::log_state_transition("a", "b", "Player", std::nullopt, "Level1");
  helper::log_state_transition("a", "b", "Player", std::nullopt, "World/Level1");

  // The call without a sub directory and the one with an empty string append to the same file,
  // hence two records here and one in each of the others.
  EXPECT_EQ(record_bodies("logs/Player_Logs/player_transitions.log").size(), 2U);
  EXPECT_EQ(record_bodies("logs/Level1/Player_Logs/player_transitions.log").size(), 1U);
  EXPECT_EQ(record_bodies("logs/World/Level1/Player_Logs/player_transitions.log").size(), 1U);
  std::vector<std::string> top_level;
  for (const fs::directory_entry& entry : fs::directory_iterator("logs")) {
    top_level.push_back(entry.path().filename().string());
  }
  // directory_iterator returns entries in no specified order, so the names are sorted before the
  // comparison.
  std::sort(top_level.begin(), top_level.end());
  // Three entries for four calls: the empty sub directory adds no level of its own, and the nested
  // one shows only its first part.
  EXPECT_THAT(top_level, ElementsAre("Level1", "Player_Logs", "World"));
}

TEST_F(StateLogTest, OnlyTheFileNameIsLowerCased) {
  helper::log_state_transition("a", "b", "\u0130STANBUL");
  helper::log_state_transition("a", "b", "\u039f\u0394\u039f\u03a3");

  // The names are UTF-8, which a std::string path is not on Windows.
  EXPECT_THAT(
      record_bodies(platform::to_fs_path("logs/\u0130STANBUL_Logs/i\u0307stanbul_transitions.log")),
      ElementsAre(R"("type": "\u0130STANBUL", "ticks": null, "from": "a", "to": "b"})"));
  EXPECT_THAT(
      record_bodies(platform::to_fs_path(
          "logs/\u039f\u0394\u039f\u03a3_Logs/\u03bf\u03b4\u03bf\u03c2_transitions.log")),
      ElementsAre(R"("type": "\u039f\u0394\u039f\u03a3", "ticks": null, "from": "a", "to": "b"})"));
}

// Windows' file names ignore case: there the two types share the directory made first.
TEST_F(StateLogTest, TypesDifferingOnlyInCaseGetDirectoriesOfTheirOwn) {
  helper::log_state_transition("a", "b", "Player");
  // Different states are used here so that the two records can be told apart when they land in one
  // file.
  helper::log_state_transition("c", "d", "PLAYER");

  const std::string player = R"("type": "Player", "ticks": null, "from": "a", "to": "b"})";
  const std::string upper = R"("type": "PLAYER", "ticks": null, "from": "c", "to": "d"})";
  std::vector<std::string> directories;
  for (const fs::directory_entry& entry : fs::directory_iterator("logs")) {
    directories.push_back(entry.path().filename().string());
  }
  // Sorting compares bytes, so "PLAYER_Logs" comes before "Player_Logs": 'L' is less than 'l'.
  std::sort(directories.begin(), directories.end());
  // The file name is lower-cased and thus the same for both types. Once the directories coincide,
  // both records go into one file, in the order of the calls.
  if (platform::host_os == Os::windows) {
    EXPECT_THAT(directories, ElementsAre("Player_Logs"));
    EXPECT_THAT(record_bodies("logs/Player_Logs/player_transitions.log"),
                ElementsAre(player, upper));
  } else {
    EXPECT_THAT(directories, ElementsAre("PLAYER_Logs", "Player_Logs"));
    EXPECT_THAT(record_bodies("logs/Player_Logs/player_transitions.log"), ElementsAre(player));
    EXPECT_THAT(record_bodies("logs/PLAYER_Logs/player_transitions.log"), ElementsAre(upper));
  }
}

TEST_F(StateLogTest, EmptyStateTypeGivesBareSuffixes) {
  // An empty type is not refused: only the suffixes remain, "_Logs" for the directory and
  // "_transitions.log" for the file.
  helper::log_state_transition("a", "b", "", 1);

  EXPECT_THAT(record_bodies("logs/_Logs/_transitions.log"),
              ElementsAre(R"("type": "", "ticks": 1, "from": "a", "to": "b"})"));
}

TEST_F(StateLogTest, StatesAreEscapedAndTheRecordStaysOnOneLine) {
  helper::log_state_transition("say \"hi\"\n", "caf\u00e9 \U0001F600", "Player", 3);

  const std::string content = read_all("logs/Player_Logs/player_transitions.log");
  // The line break inside the state must be written as an escape, leaving the record's own end as
  // the only real one. Windows' "\r\n" also contains just one '\n'.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
  // U+1F600 lies above U+FFFF and is written as a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
  // whose upper ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
  EXPECT_THAT(record_bodies("logs/Player_Logs/player_transitions.log"),
              ElementsAre(R"("type": "Player", "ticks": 3, "from": "say \"hi\"\n", )"
                          R"("to": "caf\u00e9 \ud83d\ude00"})"));
}

TEST_F(StateLogTest, ARegularFileInPlaceOfTheTypeDirectoryFailsAndWritesNothing) {
  // The sub directory is real, so the failure arises only at the last level, and the message must
  // name that level.
  fs::create_directories("logs/Level1");
  write_all("logs/Level1/Player_Logs", "in the way");

  try {
    helper::log_state_transition("a", "b", "Player", 1, "Level1");
    FAIL() << "expected std::system_error";
  } catch (const std::system_error& error) {
    EXPECT_STREQ(error.what(), "logs/Level1/Player_Logs: Not a directory");
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
  EXPECT_EQ(read_all("logs/Level1/Player_Logs"), "in the way");
}

TEST_F(StateLogTest, ARegularFileOnTheWayFailsBeforeTheLogIsOpened) {
  // Here the very first component is a regular file, so none of the directories below it can be
  // made.
  write_all("logs", "in the way");

  EXPECT_THROW(helper::log_state_transition("a", "b", "Player", 1, "Level1"), std::system_error);
  EXPECT_EQ(read_all("logs"), "in the way");
}

TEST_F(StateLogTest, ADirectoryInPlaceOfTheLogFileFails) {
  // All directories are in place and only opening the log can fail. The error reaches the caller,
  // whereas a value file that cannot be opened for writing is reported in the error log.
  fs::create_directories("logs/Player_Logs/player_transitions.log");

  EXPECT_THROW(helper::log_state_transition("a", "b", "Player"), std::system_error);
}

TEST_F(StateLogTest, ConcurrentFirstCallsAllCreateTheDirectoriesAndAppend) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 25;
  // Wine's appends are not atomic between threads (Windows' are): two records may land at the
  // same offset. There the directories are still checked, and a lost record skips the test.
  const bool wine = test_support::running_under_wine();
  std::size_t lost_under_wine = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // A new sub directory for each round makes the threads compete again to create all the levels;
    // with a fixed name only the first round would test that.
    const std::string sub_dir = "round" + std::to_string(round) + "/deeper";
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. That holds for int, but not
    // for std::vector<bool>, whose elements share bytes.
    std::vector<int> failures(THREADS, 0);
    for (int i = 0; i < THREADS; ++i) {
      // i is captured by value because the loop goes on changing it while the thread runs. The
      // rest is captured by reference and stays alive until the joins below.
      threads.emplace_back([&, i] {
        // An exception that leaves a thread's function ends the whole program, so it is turned
        // into a flag that the main thread checks.
        try {
          helper::log_state_transition("a", "b", "Player", i, sub_dir);
        } catch (const std::system_error&) {
          failures[static_cast<std::size_t>(i)] = 1;
        }
      });
    }
    // All threads must have finished before the flags and the log are read, and before the
    // captured locals go out of scope.
    for (std::thread& thread : threads) thread.join();

    EXPECT_THAT(failures, ::testing::Each(0)) << "round " << round;
    const std::size_t records =
        record_bodies("logs/" + sub_dir + "/Player_Logs/player_transitions.log").size();
    const auto expected = static_cast<std::size_t>(THREADS);
    // Only a partial loss is tolerated: with four threads, three records add one to the lost
    // count. No records at all, or more than four, still fail under Wine.
    if (wine && records >= 1 && records < expected) {
      lost_under_wine += expected - records;
    } else {
      EXPECT_EQ(records, expected) << "round " << round;
    }
  }
  // The skip waits until all rounds have run, so the directory checks are complete; a failure
  // recorded earlier still makes the test fail.
  if (lost_under_wine > 0) {
    GTEST_SKIP() << "Wine lost " << lost_under_wine << " of " << THREADS * ROUNDS
                 << " concurrent appends: its appends are not atomic between threads";
  }
}

}  // namespace
