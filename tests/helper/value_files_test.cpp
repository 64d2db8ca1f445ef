// Value files and environment markers: writes, reads, the recently-updated marker and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "helper.hpp"
#include "platform/platform.hpp"
#include "support/log_records.hpp"
#include "support/no_permission_override.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::error_bodies;
using test_support::error_body;
using test_support::event_bodies;
using test_support::event_body;
using test_support::read_all;
using test_support::TempCwd;
using test_support::write_all;
using Lines = std::vector<std::string>;

// A value file as the messages name it: joined with the platform's separator.
std::string env_file(const char* name) {
  return platform::join_path("environment", name);
}

class ValueFileTest : public testing::Test {
 protected:
  // cwd_ already exists when SetUp runs, so logs is made in the temporary directory. The tests
  // that need it missing or need other failures set up their own TempCwd.
  void SetUp() override { fs::create_directory("logs"); }
  TempCwd cwd_;
};

TEST_F(ValueFileTest, FirstWriteCreatesTheDirectoryAndStoresExactlyTheText) {
  helper::write_envar_to_file("recentlyupdated", "true");
  EXPECT_EQ(read_all("environment/recentlyupdated"), "true");
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(event_bodies(),
            (Lines{event_body("Directory created: environment"),
                   event_body("Constant 'true' written to " + env_file("recentlyupdated"))}));
  EXPECT_TRUE(error_bodies().empty());
  EXPECT_TRUE(helper::check_recently_updated());
}

TEST_F(ValueFileTest, LaterWritesReplaceTheWholeContentAndKeepPermissions) {
  // The first value is longer than the next one, so a write that failed to cut the file would
  // leave the old tail after the 7.
  helper::write_envar_to_file("volume", "a much longer value");
  // Windows has no permission bits to keep; its read-only attribute refuses the write (below).
  const bool posix = platform::host_os == platform::Os::posix;
  // This is 0640, which differs from the 0644 a new file gets under the common umask 022, so
  // replacing the file with a fresh one would show.
  const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  if (posix) fs::permissions("environment/volume", kept);
  helper::write_envar_to_file("volume", 7);
  EXPECT_EQ(read_all("environment/volume"), "7");
  if (posix) {
    EXPECT_EQ(fs::status("environment/volume").permissions(), kept);
  }
  helper::write_envar_to_file("volume", 0.5);
  helper::write_envar_to_file("volume", 1.0);
  EXPECT_EQ(read_all("environment/volume"), "1.0");
  const Lines events = event_bodies();
  // Of the four writes only the first finds the directory missing, so its event appears once.
  EXPECT_EQ(std::count(events.begin(), events.end(), event_body("Directory created: environment")),
            1);
  EXPECT_EQ(events.back(), event_body("Constant '1.0' written to " + env_file("volume")));
  EXPECT_EQ(events[events.size() - 2],
            event_body("Constant '0.5' written to " + env_file("volume")));
  // Nothing but the value file itself is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator("environment"), fs::directory_iterator()), 1);
}

TEST_F(ValueFileTest, ReadBackNormalisesLineEndsAndStripsWhitespace) {
  fs::create_directory("environment");
  // Line ends are converted first and the ends stripped afterwards: "a\rb\r" becomes "a\nb\n" and
  // then "a\nb". An empty or blank file yields an empty string, which differs from the
  // std::nullopt of a missing file. The row with raw bytes surrounds the value with a no-break
  // space, the control 0x1f and an em space.
  const struct {
    std::string content;
    std::string value;
  } cases[] = {
      {" 0.5\r\n", "0.5"}, {"a\r\nb", "a\nb"},
      {"a\rb\r", "a\nb"},  {"", ""},
      {" \t\n", ""},       {"\xc2\xa0\x1fvalue\xe2\x80\x83", "value"},
      {"false", "false"},
  };
  for (const auto& c : cases) {
    write_all("environment/marker", c.content);
    EXPECT_EQ(helper::read_envar_from_file("marker"), c.value) << c.content;
  }
  EXPECT_TRUE(error_bodies().empty());
}

TEST_F(ValueFileTest, MarkerIsSetByPresenceAlone) {
  EXPECT_FALSE(helper::check_recently_updated());
  // The repeated call shows that the missing marker is looked up and logged each time.
  EXPECT_FALSE(helper::check_recently_updated());
  const std::string missing =
      event_body("File " + env_file("recentlyupdated") + " does not exist.");
  EXPECT_EQ(event_bodies(), (Lines{missing, missing}));
  fs::create_directory("environment");
  // An empty file already sets the marker, and so does the text "false" below: the content is not
  // interpreted.
  write_all("environment/recentlyupdated", "");
  EXPECT_TRUE(helper::check_recently_updated());
  write_all("environment/recentlyupdated", "false");
  EXPECT_TRUE(helper::check_recently_updated());
}

TEST_F(ValueFileTest, RegularFileNamedEnvironment) {
  write_all("environment", "not a directory");
  helper::write_envar_to_file("recentlyupdated", "true");
  // The write failure goes to the error log and the call returns normally.
  EXPECT_EQ(error_bodies(), Lines{error_body("Error writing to file: " +
                                             env_file("recentlyupdated") + ": Not a directory")});
  // A path below a regular file counts as missing for a read, so this gives an event and no second
  // error.
  EXPECT_FALSE(helper::check_recently_updated());
  EXPECT_EQ(event_bodies(),
            Lines{event_body("File " + env_file("recentlyupdated") + " does not exist.")});
  EXPECT_EQ(read_all("environment"), "not a directory");
}

TEST_F(ValueFileTest, DirectoryAtTheMarkerPath) {
  // Something exists at the path, so the read reports an error instead of a missing file; the
  // write then fails for the same reason, and the two errors appear in the order of the calls.
  fs::create_directories("environment/recentlyupdated");
  EXPECT_FALSE(helper::check_recently_updated());
  helper::write_envar_to_file("recentlyupdated", "true");
  EXPECT_EQ(error_bodies(),
            (Lines{error_body("Error reading from file: " + env_file("recentlyupdated") +
                              ": Is a directory"),
                   error_body("Error writing to file: " + env_file("recentlyupdated") +
                              ": Is a directory")}));
  EXPECT_TRUE(fs::is_directory("environment/recentlyupdated"));
  EXPECT_EQ(std::distance(fs::directory_iterator("environment"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(ValueFileTest, UndecodableContentIsAReadFailure) {
  fs::create_directory("environment");
  // The byte 0xff cannot occur in UTF-8. The marker is present but cannot be read as text, and
  // that makes it count as not set.
  write_all("environment/recentlyupdated", "tr\xffue");
  EXPECT_FALSE(helper::check_recently_updated());
  const Lines errors = error_bodies();
  // ASSERT ends the test here if the list is empty, so that errors[0] below is valid.
  ASSERT_EQ(errors.size(), 1U);
  // rfind with position 0 tests for a prefix: it returns 0 only if the text begins there. The
  // reason after the path is left open.
  EXPECT_EQ(errors[0].rfind(R"("error": "What happened: Error reading from file: )" +
                                test_support::json_text(env_file("recentlyupdated")) + ": ",
                            0),
            0U)
      << errors[0];
}

TEST_F(ValueFileTest, UnencodableValueIsAWriteFailureThatKeepsTheOldContent) {
  helper::write_envar_to_file("name", "old");
  // The value has to be refused before the file is cut, otherwise the old content would be lost.
  helper::write_envar_to_file("name", "bad \xff bytes");
  EXPECT_EQ(read_all("environment/name"), "old");
  ASSERT_EQ(error_bodies().size(), 1U);
  EXPECT_NE(error_bodies()[0].find(
                test_support::json_text("Error writing to file: " + env_file("name") + ": ")),
            std::string::npos);
}

TEST_F(ValueFileTest, NamesThatAreNotPlainFileNamesAreRefused) {
  fs::create_directory("environment");
  // These names are empty, refer to a directory or contain a separator, so they could lead outside
  // environment or below it.
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    helper::write_envar_to_file(name, "x");
    EXPECT_EQ(helper::read_envar_from_file(name), std::nullopt) << name;
  }
  // This is where "../escape" would land if it were joined to environment and followed.
  EXPECT_FALSE(fs::exists("escape"));
  // Each of the five names gives one error for the write and one for the read, ten in all. The
  // reads are refused rather than treated as missing files, so there are no events.
  EXPECT_EQ(error_bodies().size(), 10U);
  EXPECT_TRUE(event_bodies().empty());
}

TEST_F(ValueFileTest, UnreadableMarkerIsNotSet) {
  if (platform::host_os == platform::Os::windows) {
    GTEST_SKIP() << "Windows has no permission bit that refuses reading a file";
  }
  // Root may read a file whatever its mode, so the test goes on only if permissions really take
  // effect. The object is a named local and lives until the test ends.
  const test_support::NoPermissionOverride no_override;
  if (!no_override.enforced()) GTEST_SKIP() << "permissions cannot be enforced here";
  fs::create_directory("environment");
  write_all("environment/recentlyupdated", "true");
  fs::permissions("environment/recentlyupdated", fs::perms::none);
  // The file is there, but presence does not help if it cannot be opened: the result is false and
  // the reason goes to the error log.
  EXPECT_FALSE(helper::check_recently_updated());
  EXPECT_EQ(error_bodies(), Lines{error_body("Error reading from file: " +
                                             env_file("recentlyupdated") + ": Permission denied")});
}

TEST_F(ValueFileTest, ReadOnlyValueFileIsAWriteFailureAndKeepsItsContent) {
  const test_support::NoPermissionOverride no_override;
  if (!no_override.enforced()) GTEST_SKIP() << "permissions cannot be enforced here";
  fs::create_directory("environment");
  write_all("environment/locked", "old");
  // Windows is not skipped here, because taking away write permission sets the read-only attribute
  // there.
  fs::permissions("environment/locked", fs::perms::owner_read);
  helper::write_envar_to_file("locked", "new");
  EXPECT_EQ(read_all("environment/locked"), "old");
  EXPECT_EQ(error_bodies(), Lines{error_body("Error writing to file: " + env_file("locked") +
                                             ": Permission denied")});
}

TEST(ValueFileFailure, MissingLogsDirectoryReachesTheCallerAfterTheValueIsStored) {
  const TempCwd cwd;
  // The directory exists beforehand, so no directory event comes first and the append that fails
  // is the one for the value.
  fs::create_directory("environment");
  EXPECT_THROW(helper::write_envar_to_file("recentlyupdated", "true"), std::system_error);
  // The value is stored before its event is logged, so it remains although the call threw. A
  // caller must not take the exception to mean that nothing was written.
  EXPECT_EQ(read_all("environment/recentlyupdated"), "true");
  // Reading a missing file logs an event as well, so without logs it throws instead of returning
  // std::nullopt.
  EXPECT_THROW(helper::read_envar_from_file("missing"), std::system_error);
}

TEST(ValueFileFailure, DirectoryThatCannotBeCreatedReachesTheCaller) {
  const TempCwd cwd;
  fs::create_directory("logs");
  write_all("saves", "a file where a directory is needed");
  try {
    helper::write_value_file("saves/constants", "music_volume", 50);
    FAIL() << "expected a failure";
  } catch (const std::system_error& failure) {
    // Only the path at the start of the message is fixed; the reason that follows is left open.
    EXPECT_EQ(std::string(failure.what()).rfind("saves/constants: ", 0), 0U) << failure.what();
  }
  // logs exists, so records were possible: failing to create the directory is reported by the
  // exception alone.
  EXPECT_TRUE(event_bodies().empty());
  EXPECT_TRUE(error_bodies().empty());
}

}  // namespace
