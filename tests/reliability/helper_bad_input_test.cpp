// The helper library under bad input: text that is not UTF-8 in every text parameter, empty
// names, values of 10 MB, and working directories that may not be written. Each call must give
// a clear error or a correct record, never crash, and never leave a half-written file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "helper.hpp"
#include "platform/platform.hpp"
#ifndef _WIN32
#include "support/no_permission_override.hpp"
#endif
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::read_lines;
using test_support::write_all;

// Ill-formed UTF-8 of several kinds: a stray continuation byte, a lead byte without its
// continuation, an overlong form, an encoded surrogate, and a sequence cut short at the end.
const std::string NOT_UTF8 =
    std::string("bad\xff") + "\xc3(" + "\xc0\xaf" + "\xed\xa0\x80" + "\xe2\x82";
const std::string TEN_MB(10U << 20, 'v');

constexpr bool WINDOWS = platform::host_os == platform::Os::windows;

// Every line of the log is one whole record: printable ASCII only, a timestamp first, a closing
// brace last, and the platform's line end.
void expect_valid_log(const fs::path& log) {
  const std::string content = read_all(log);
  ASSERT_FALSE(content.empty()) << log;
  EXPECT_EQ(content.back(), '\n') << log;
  for (const std::string& line : test_support::text_lines(content)) {
    EXPECT_TRUE(line.starts_with("{\"timestamp\": \"")) << log << ": " << line.substr(0, 80);
    EXPECT_TRUE(line.ends_with("}")) << log;
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
    });
    EXPECT_TRUE(printable) << log << ": " << line.substr(0, 80);
  }
}

std::size_t line_count(const fs::path& log) {
  return read_lines(log).size();
}

class HelperBadInput : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory("logs"); }
  test_support::TempCwd cwd_;
};

TEST_F(HelperBadInput, TextThatIsNotUtf8IsEscapedAsReplacementCharactersInEveryLog) {
  helper::log_event(NOT_UTF8, NOT_UTF8);
  helper::log_error(NOT_UTF8, NOT_UTF8);
  if (WINDOWS) {
    // The state log's path is made of these texts, and Windows names files in UTF-16, into
    // which they do not convert: the calls fail, as for any path that cannot be made.
    EXPECT_THROW(helper::log_state_transition(NOT_UTF8, NOT_UTF8, "Game", 1, NOT_UTF8),
                 std::system_error);
    EXPECT_THROW(helper::log_state_transition("a", "b", NOT_UTF8), std::system_error);
  } else {
    helper::log_state_transition(NOT_UTF8, NOT_UTF8, "Game", 1, NOT_UTF8);
    helper::log_state_transition("a", "b", NOT_UTF8);
  }
  EXPECT_EQ(helper::get_colors(NOT_UTF8), (helper::Color{128, 128, 128}));
  EXPECT_EQ(helper::audio_path(NOT_UTF8), std::nullopt);
  EXPECT_EQ(helper::asset(NOT_UTF8), std::nullopt);

  expect_valid_log("logs/event.log");
  expect_valid_log("logs/error.log");
  const std::vector<std::string> events = read_lines("logs/event.log");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_NE(events[0].find("What happened: bad\\ufffd"), std::string::npos) << events[0];
  EXPECT_EQ(line_count("logs/error.log"), 3U);  // the log_error, the colour and the audio path
  std::size_t transition_logs = 0;
  for (const auto& entry : fs::recursive_directory_iterator("logs")) {
    if (entry.is_regular_file() && entry.path().filename().string().ends_with("_transitions.log")) {
      expect_valid_log(entry.path());
      ++transition_logs;
    }
  }
  EXPECT_EQ(transition_logs, WINDOWS ? 0U : 2U);
}

TEST_F(HelperBadInput, AValueThatIsNotUtf8IsRefusedAndTheOldValueKept) {
  helper::write_envar_to_file("recentlyupdated", "true");
  helper::write_constant_to_file("music_volume", 50);
  helper::write_envar_to_file("recentlyupdated", NOT_UTF8);
  helper::write_constant_to_file("music_volume", NOT_UTF8);

  EXPECT_EQ(read_all("environment/recentlyupdated"), "true");
  EXPECT_EQ(read_all("saves/constants/music_volume"), "50");
  const std::vector<std::string> errors = test_support::log_messages("logs/error.log");
  ASSERT_EQ(errors.size(), 2U);
  EXPECT_NE(errors[0].find("Error writing to file: " +
                           test_support::joined("environment", "recentlyupdated") + ": "),
            std::string::npos)
      << errors[0];
  expect_valid_log("logs/event.log");
  expect_valid_log("logs/error.log");
  // No temporary file is left beside the values.
  EXPECT_EQ(std::distance(fs::directory_iterator("environment"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator("saves/constants"), fs::directory_iterator()), 1);
}

TEST_F(HelperBadInput, AFileNameThatIsNotUtf8IsAFileNameLikeAnyOther) {
  if (WINDOWS) {
    // Windows names files in UTF-16, so such a name names no file there: the write is a failure
    // naming the path and the read finds nothing; neither ends the process.
    helper::write_envar_to_file(NOT_UTF8, "value");
    EXPECT_EQ(helper::read_envar_from_file(NOT_UTF8), std::nullopt);
    const std::vector<std::string> errors = test_support::log_messages("logs/error.log");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(errors[0].starts_with("Error writing to file: environment\\")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(
        ": " + std::make_error_code(std::errc::illegal_byte_sequence).message()))
        << errors[0];
    expect_valid_log("logs/error.log");
    return;
  }
  helper::write_envar_to_file(NOT_UTF8, "value");
  EXPECT_EQ(read_all(fs::path("environment") / NOT_UTF8), "value");
  EXPECT_EQ(helper::read_envar_from_file(NOT_UTF8), "value");
  EXPECT_EQ(helper::read_constant_from_file(NOT_UTF8), std::nullopt);  // logged as missing
  expect_valid_log("logs/event.log");
  EXPECT_FALSE(fs::exists("logs/error.log"));
}

TEST_F(HelperBadInput, EmptyNamesGiveAClearErrorOrTheirOwnRecord) {
  helper::write_envar_to_file("", "value");
  helper::write_constant_to_file("", "value");
  EXPECT_EQ(helper::read_envar_from_file(""), std::nullopt);
  EXPECT_EQ(helper::read_constant_from_file(""), std::nullopt);
  EXPECT_EQ(helper::asset(""), std::nullopt);
  EXPECT_EQ(helper::audio_path(""), std::nullopt);
  EXPECT_EQ(helper::get_colors(""), (helper::Color{128, 128, 128}));
  helper::log_event("");
  helper::log_error("", "");
  helper::log_state_transition("", "", "", std::nullopt, "");

  // Nothing but the two value directories was written for the empty names.
  EXPECT_EQ(std::distance(fs::directory_iterator("environment"), fs::directory_iterator()), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator("saves/constants"), fs::directory_iterator()), 0);
  const std::vector<std::string> errors = read_lines("logs/error.log");
  ASSERT_EQ(errors.size(), 7U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(errors[i].find("Invalid argument"), std::string::npos) << errors[i];
  }
  EXPECT_TRUE(fs::is_regular_file("logs/_Logs/_transitions.log"));
  expect_valid_log("logs/event.log");
  expect_valid_log("logs/error.log");
  expect_valid_log("logs/_Logs/_transitions.log");
}

TEST_F(HelperBadInput, TenMegabyteTextsAreWrittenWholeOrRefusedClearly) {
  const std::string wide(3U << 20, '\xe9');  // not UTF-8 on its own: each byte is escaped
  helper::log_event(TEN_MB, TEN_MB);
  helper::log_error(wide);
  helper::write_constant_to_file("long", TEN_MB);
  EXPECT_EQ(read_all("saves/constants/long"), TEN_MB);
  EXPECT_EQ(helper::read_constant_from_file("long"), TEN_MB);
  helper::log_state_transition(TEN_MB, TEN_MB, "Game", 7);
  EXPECT_EQ(helper::audio_path(TEN_MB), std::nullopt);
  EXPECT_EQ(helper::get_colors(TEN_MB), (helper::Color{128, 128, 128}));

  // A name far beyond what a file system holds: the write logs the failure, the state log
  // throws it, and neither leaves anything behind.
  helper::write_constant_to_file(TEN_MB, "value");
  EXPECT_THROW(helper::log_state_transition("a", "b", TEN_MB), std::system_error);
  EXPECT_THROW(helper::log_state_transition("a", "b", "Game", 1, TEN_MB), std::system_error);

  expect_valid_log("logs/event.log");
  expect_valid_log("logs/error.log");
  expect_valid_log("logs/Game_Logs/game_transitions.log");
  const std::vector<std::string> errors = read_lines("logs/error.log");
  ASSERT_EQ(errors.size(), 4U);
  EXPECT_GE(errors[0].size(), 6 * wide.size());  // \ufffd for every byte
  // Windows reports a path past its longest as too long or, as Wine does, as not found.
  const auto ends_in = [&](const std::string& text) {
    return errors[3].find(": " + text + "\"}") != std::string::npos;
  };
  const bool too_long =
      ends_in("File name too long") || (WINDOWS && ends_in("No such file or directory"));
  EXPECT_TRUE(too_long) << errors[3].substr(0, 100) << "..."
                        << errors[3].substr(errors[3].size() - 100);
  EXPECT_EQ(std::distance(fs::directory_iterator("saves/constants"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator("logs"), fs::directory_iterator()), 3);
}

// A working directory that may not be written, with and without a writable logs directory.
class ReadOnlyWorkingDirectory : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no POSIX permission bits: a read-only directory still takes "
                    "new files";
#else
    if (!guard_.enforced()) GTEST_SKIP() << "permissions cannot be enforced here";
#endif
  }
  void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  }
  test_support::TempCwd cwd_;
#ifndef _WIN32
  test_support::NoPermissionOverride guard_;
#endif
};

TEST_F(ReadOnlyWorkingDirectory, WithoutLogsLoggingCallsFailClearlyCreatingNothing) {
  make_read_only(".");
  EXPECT_THROW(helper::log_event("x"), std::system_error);
  EXPECT_THROW(helper::write_envar_to_file("recentlyupdated", "true"), std::system_error);
  EXPECT_THROW(helper::read_envar_from_file("recentlyupdated"), std::system_error);
  EXPECT_THROW(helper::create_volume_files(50), std::system_error);
  EXPECT_THROW(helper::log_state_transition("a", "b", "Game"), std::system_error);
  EXPECT_THROW(helper::get_colors("mauve"), std::system_error);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0);
}

TEST_F(ReadOnlyWorkingDirectory, WithLogsFailuresAreLoggedNoValueHalfWritten) {
  fs::create_directory("logs");
  fs::create_directory("environment");
  write_all("environment/recentlyupdated", "old");
  make_read_only("environment");
  make_read_only(".");

  // The value directory cannot be created: the failure reaches the caller.
  EXPECT_THROW(helper::write_constant_to_file("music_volume", 50), std::system_error);
  EXPECT_FALSE(fs::exists("saves"));
  // The value directory exists but may not be written: the failure is logged, the old value
  // stays whole and no temporary file is left.
  helper::write_envar_to_file("recentlyupdated", "true");
  EXPECT_EQ(read_all("environment/recentlyupdated"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator("environment"), fs::directory_iterator()), 1);
  EXPECT_EQ(helper::read_envar_from_file("recentlyupdated"), "old");
  const std::vector<std::string> errors = read_lines("logs/error.log");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_NE(errors[0].find("Permission denied"), std::string::npos) << errors[0];
  expect_valid_log("logs/error.log");

  // A logs directory that may not be written fails every log call, and changes nothing.
  make_read_only("logs");
  fs::permissions("logs/error.log", fs::perms::owner_read, fs::perm_options::replace);
  const std::string before = read_all("logs/error.log");
  EXPECT_THROW(helper::log_event("x"), std::system_error);
  EXPECT_THROW(helper::write_envar_to_file("recentlyupdated", "true"), std::system_error);
  EXPECT_EQ(read_all("logs/error.log"), before);
}

}  // namespace
