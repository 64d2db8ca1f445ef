// The file handle: a file is closed exactly once, by whichever handle owns it last, and a close
// that fails is reported. Descriptors (HANDLEs on Windows) are checked directly: a second close
// of a number that a newer file has taken would silently cut that file off.
#include "platform/file_handle.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string_view>
#include <system_error>
#include <utility>

#include "support/temp_cwd.hpp"

namespace {

using platform::FileHandle;
using Native = FileHandle::Native;

// The system's own calls on a descriptor or HANDLE, behind the handle's back.
#ifdef _WIN32
Native open_native(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool is_open(Native file) {
  DWORD flags = 0;
  return ::GetHandleInformation(file, &flags) != 0;
}
bool write_text(Native file, std::string_view text) {
  DWORD written = 0;
  return ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
}
bool close_native(Native file) {
  return ::CloseHandle(file) != 0;
}
#else
Native open_native(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}
bool is_open(Native fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}
bool write_text(Native fd, std::string_view text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
bool close_native(Native fd) {
  return ::close(fd) == 0;
}
#endif

class FileHandleTest : public testing::Test {
 protected:
  Native open_file(const char* name) const {
    const Native file = open_native(dir_.path() / name);
    EXPECT_NE(file, FileHandle::invalid()) << name;
    return file;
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
  const Native destroyed = open_file("destroyed");
  { const FileHandle handle(destroyed); }
  EXPECT_FALSE(is_open(destroyed)) << "destruction";

  FileHandle handle(open_file("assigned"));
  const Native assigned = handle.native();
  handle = FileHandle(open_file("reset"));
  EXPECT_FALSE(is_open(assigned)) << "assignment of another file";

  const Native reset = handle.native();
  handle.reset();
  EXPECT_FALSE(is_open(reset)) << "reset";

  const Native released = open_file("released");
  EXPECT_EQ(FileHandle(released).release(), released);
  EXPECT_TRUE(is_open(released)) << "release gives the file up without closing it";
  EXPECT_TRUE(close_native(released));
}

TEST_F(FileHandleTest, AClosedHandleLeavesAloneTheFileThatReusesItsNumber) {
  FileHandle handle(open_file("first"));
  const Native number = handle.native();
  ASSERT_FALSE(handle.close());
  // The freed number is handed out next (the lowest free descriptor; the last freed slot of the
  // handle table on Windows), so the new file gets the closed one's.
  const FileHandle newer(open_file("second"));
  ASSERT_EQ(newer.native(), number);

  handle.reset();
  EXPECT_FALSE(handle.close());
  { const FileHandle gone = std::move(handle); }
  EXPECT_TRUE(write_text(newer.native(), "still open"));
  EXPECT_EQ(content("second"), "still open");
}

TEST_F(FileHandleTest, AFailedCloseIsReportedWithTheSystemsErrorAndEmptiesTheHandle) {
  const Native file = open_file("file");
  FileHandle handle(file);
  // Closed behind the handle's back, so the handle's own close fails.
  ASSERT_TRUE(close_native(file));
  // EBADF; Windows' ERROR_INVALID_HANDLE reads the same.
  EXPECT_EQ(handle.close(), std::errc::bad_file_descriptor);
  EXPECT_FALSE(handle);
  EXPECT_FALSE(handle.close()) << "an empty handle has nothing to close";
}

}  // namespace
