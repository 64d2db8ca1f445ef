// The file handle: a file is closed exactly once, by whichever handle owns it last, and a close
// that fails is reported. Descriptors are checked directly: a second close of a number that a
// newer file has taken would silently cut that file off.
#include "platform/file_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/temp_cwd.hpp"

namespace {

using platform::FileHandle;

class FileHandleTest : public testing::Test {
 protected:
  int open_file(const char* name) const {
    const int fd = ::open((dir_.path() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0) << name;
    return fd;
  }
  static bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
  static bool write_text(int fd, std::string_view text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  std::string content(const char* name) const { return test_support::read_all(dir_.path() / name); }

  test_support::TempDir dir_;
};

TEST_F(FileHandleTest, MovedFromHandlesLeaveTheFileOpenForTheNewOwner) {
  FileHandle owner;
  {
    FileHandle first(open_file("file"));
    FileHandle second(std::move(first));
    owner = std::move(second);
  }  // both moved-from handles are destroyed here
  ASSERT_TRUE(owner);
  EXPECT_TRUE(write_text(owner.native(), "written"));
  EXPECT_FALSE(owner.close());
  EXPECT_EQ(content("file"), "written");
}

TEST_F(FileHandleTest, LettingGoClosesTheFileAndReleaseHandsItBackOpen) {
  const int destroyed = open_file("destroyed");
  { const FileHandle handle(destroyed); }
  EXPECT_FALSE(is_open(destroyed)) << "destruction";

  FileHandle handle(open_file("assigned"));
  const int assigned = handle.native();
  handle = FileHandle(open_file("reset"));
  EXPECT_FALSE(is_open(assigned)) << "assignment of another file";

  const int reset = handle.native();
  handle.reset();
  EXPECT_FALSE(is_open(reset)) << "reset";

  const int released = open_file("released");
  EXPECT_EQ(FileHandle(released).release(), released);
  EXPECT_TRUE(is_open(released)) << "release gives the file up without closing it";
  ::close(released);
}

TEST_F(FileHandleTest, AClosedHandleLeavesAloneTheFileThatReusesItsNumber) {
  FileHandle handle(open_file("first"));
  const int number = handle.native();
  ASSERT_FALSE(handle.close());
  // The lowest free number is handed out next, so the new file gets the closed one's.
  const FileHandle newer(open_file("second"));
  ASSERT_EQ(newer.native(), number);

  handle.reset();
  EXPECT_FALSE(handle.close());
  { const FileHandle gone = std::move(handle); }
  EXPECT_TRUE(write_text(newer.native(), "still open"));
  EXPECT_EQ(content("second"), "still open");
}

TEST_F(FileHandleTest, AFailedCloseIsReportedWithTheSystemsErrorAndEmptiesTheHandle) {
  const int fd = open_file("file");
  FileHandle handle(fd);
  // Closed behind the handle's back, so the handle's own close fails.
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(handle.close(), std::error_code(EBADF, std::system_category()));
  EXPECT_FALSE(handle);
  EXPECT_FALSE(handle.close()) << "an empty handle has nothing to close";
}

}  // namespace
