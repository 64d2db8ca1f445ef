// The event and error logs: record layout, timestamps, appending and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>

#include "helper.hpp"
#include "helper/log_record.hpp"
#include "helper/state_log.hpp"
#include "platform/platform.hpp"
#include "support/log_records.hpp"
#include "support/temp_cwd.hpp"
#include "support/wine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test_support::read_all;
using test_support::read_lines;
using test_support::TempCwd;

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    set(zone);
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() { set(previous_ ? previous_->c_str() : nullptr); }

 private:
  // Sets TZ to `zone`, or removes it for nullptr, and makes the C library read it again.
  static void set(const char* zone) {
#ifdef _WIN32
    // An empty value removes the variable.
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }

  std::optional<std::string> previous_;
};

system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
  return system_clock::time_point(duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(LocalTimestamp, FormsLocalTimeWithTruncatedMicroseconds) {
  const ScopedTimeZone zone("IST-5:30");  // a fixed offset of +05:30, no daylight saving
  // 1715919087 is 2024-05-17T04:11:27Z.
  EXPECT_EQ(helper::log::local_timestamp(at(1715919087, 503118999)), "2024-05-17T09:41:27.503118");
  EXPECT_EQ(helper::log::local_timestamp(at(1715919087, 1000)), "2024-05-17T09:41:27.000001");
  EXPECT_EQ(helper::log::local_timestamp(at(1715919087, 999)), "2024-05-17T09:41:27");
  EXPECT_EQ(helper::log::local_timestamp(at(1715919087)).size(), 19U);
  EXPECT_EQ(helper::log::local_timestamp(at(-1, 500000000)), "1970-01-01T05:29:59.500000");
}

TEST(LocalTimestamp, FollowsDaylightSavingRules) {
  if (test_support::running_under_wine()) {
    GTEST_SKIP() << "Wine's C runtime applies no daylight saving from TZ (only the system zone's)";
  }
#ifdef _WIN32
  // The C runtime takes no transition rules: a daylight-saving name means the US rules.
  const ScopedTimeZone zone("EST5EDT");
#else
  const ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
#endif
  EXPECT_EQ(helper::log::local_timestamp(at(1704067200)), "2023-12-31T19:00:00");  // EST, -5
  EXPECT_EQ(helper::log::local_timestamp(at(1719792000)), "2024-06-30T20:00:00");  // EDT, -4
}

TEST(RecordLine, JoinsMembersInOrderWithThePlatformsLineEnd) {
  using platform::Os;
  EXPECT_EQ(
      helper::log::record_line(
          {{"timestamp", "T"}, {"type", "Player"}, {"ticks", std::int64_t{-3}}, {"from", nullptr}},
          Os::posix),
      "{\"timestamp\": \"T\", \"type\": \"Player\", \"ticks\": -3, \"from\": null}\n");
  EXPECT_EQ(helper::log::record_line({{"k", "v"}}, Os::windows), "{\"k\": \"v\"}\r\n");
}

class EventLogTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory("logs"); }
  TempCwd cwd_;
};

TEST_F(EventLogTest, WritesOneRecordPerCallWithOptionalObject) {
  helper::log_event("Updater started.");
  helper::log_event("with object", "");
  helper::log_error("No extracted update folder found after unpacking", "obj \"x\"");
  helper::log_event("");

  const auto events = read_lines("logs/event.log");
  ASSERT_EQ(events.size(), 3U);
  const std::regex timestamp(R"(\{"timestamp": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?", )");
  for (const auto& line : events) EXPECT_TRUE(std::regex_search(line, timestamp)) << line;
  EXPECT_EQ(test_support::event_bodies(),
            (std::vector<std::string>{R"("event": "What happened: Updater started."})",
                                      R"("event": "What happened: with object", "object": ""})",
                                      R"("event": "What happened: "})"}));
  EXPECT_EQ(
      test_support::error_bodies(),
      (std::vector<std::string>{
          R"("error": "What happened: No extracted update folder found after unpacking", "object": "obj \"x\""})"}));
}

TEST_F(EventLogTest, KeepsEveryRecordOnOneAsciiLine) {
  helper::log_event("line\nbreak \"quoted\" \xc3\xa9 \xf0\x9f\x98\x80 C:\\dir/file \xff");
  const std::string content = read_all("logs/event.log");
  ASSERT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
  EXPECT_TRUE(content.ends_with(platform::line_end(platform::host_os))) << content;
  for (const char byte : content) EXPECT_LT(static_cast<unsigned char>(byte), 0x80U);
  EXPECT_NE(content.find(R"(line\nbreak \"quoted\" \u00e9 \ud83d\ude00 C:\\dir/file \ufffd"})"),
            std::string::npos)
      << content;
}

// A power cut can leave a log ending in a line cut short, or in zeros where its new size reached
// the disk before its data. A process's records then start on a line of their own, behind the
// damage, which stays. (Each state type has a log of its own, so each row is the first record of
// this process to its file, which is where the end is looked at; the event and error logs are
// tested through the updater's runs, a process each.)
TEST_F(EventLogTest, RecordsStartALineOfTheirOwnAfterADamagedEnd) {
  const std::string line_end(platform::line_end(platform::host_os));
  const std::string whole = R"({"timestamp": "2024-05-17T09:41:27", "type": "x"})" + line_end;
  const struct {
    const char* state_type;
    std::string tail;
    bool damaged;
  } cases[] = {
      {"Intact", whole, false},
      {"Cut", whole + R"({"timestamp": "2024-05-17T09:4)", true},
      {"Zeroed", std::string(761, '\0'), true},
      {"CutAndZeroed", R"({"timestamp": "20)" + std::string(1116, '\0'), true},
  };
  for (const auto& row : cases) {
    const std::string path = helper::state_log::transition_log_path(row.state_type, std::nullopt);
    fs::create_directories(fs::path(path).parent_path());
    test_support::write_all(path, row.tail);

    helper::log_state_transition("idle", "running", row.state_type, 3);
    helper::log_state_transition("running", "idle", row.state_type, 4);

    const std::string content = read_all(path);
    ASSERT_EQ(content.substr(0, row.tail.size()), row.tail) << row.state_type;
    std::string added = content.substr(row.tail.size());
    if (row.damaged) {
      ASSERT_TRUE(added.starts_with(line_end)) << row.state_type << ": " << added;
      added.erase(0, line_end.size());
    }
    const std::string records =
        R"(\{"timestamp": "[-0-9T:.]+", "type": "[A-Za-z]+", "ticks": 3, )"
        R"("from": "idle", "to": "running"\})" +
        std::string(platform::host_os == platform::Os::windows ? "\r" : "") +
        R"(\n\{"timestamp": "[-0-9T:.]+", [ -~]*"ticks": 4, [ -~]*\}\r?\n)";
    EXPECT_TRUE(std::regex_match(added, std::regex(records))) << row.state_type << ": " << added;
  }
}

TEST(EventLogFailure, MissingLogsDirectoryFailsAndCreatesNothing) {
  const TempCwd cwd;
  try {
    helper::log_event("Updater started.");
    FAIL() << "expected a failure";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(failure.what()).rfind("logs/event.log: ", 0), 0U) << failure.what();
  }
  EXPECT_THROW(helper::log_error("x"), std::system_error);
  EXPECT_FALSE(fs::exists("logs"));
}

TEST(EventLogFailure, DirectoryInPlaceOfTheLogFileFails) {
  const TempCwd cwd;
  fs::create_directories("logs/error.log");
  EXPECT_THROW(helper::log_error("x"), std::system_error);
}

}  // namespace
