// The file-backed archive source: reads by offset give the file's bytes whatever their order and
// size, across the read-ahead window's edges and at the end of the file.
#include "zip/archive_source.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

using zip::ArchiveSource;
constexpr std::size_t WINDOW = ArchiveSource::READ_AHEAD;

class ArchiveSourceReads : public testing::Test {
 protected:
  ArchiveSourceReads() : bytes_(3 * WINDOW + 1234) {
    std::mt19937 random(7);
    for (unsigned char& byte : bytes_) byte = static_cast<unsigned char>(random());
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(bytes_.size()));
  }

  // Reads `size` bytes at `offset` and checks them against the file's content.
  void expect_read(const ArchiveSource& source, std::uint64_t offset, std::size_t size) const {
    std::vector<unsigned char> out(size, 0xEE);
    const std::size_t got = source.read_at(offset, out);
    const std::size_t expected =
        offset >= bytes_.size() ? 0 : std::min<std::size_t>(size, bytes_.size() - offset);
    ASSERT_EQ(got, expected) << "offset " << offset << ", size " << size;
    for (std::size_t i = 0; i < got; ++i) {
      ASSERT_EQ(out[i], bytes_[offset + i]) << "offset " << offset << " + " << i;
    }
  }

  test_support::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "archive.zip";
  std::vector<unsigned char> bytes_;
};

TEST_F(ArchiveSourceReads, SmallAndLargeReadsAcrossTheWindowAndTheEndOfTheFile) {
  const ArchiveSource source = ArchiveSource::open_file(path_);
  ASSERT_EQ(source.size(), bytes_.size());
  const std::uint64_t end = bytes_.size();
  const struct {
    std::uint64_t offset;
    std::size_t size;
  } reads[] = {
      {0, 30},                  // fills a window
      {30, 100},                // inside it
      {WINDOW - 10, 20},        // runs past its end
      {5, 10},                  // behind the new window
      {WINDOW, WINDOW},         // large: read directly
      {100, 2 * WINDOW},        // large, overlapping the window
      {end - 50, 30},           // near the end
      {end - 20, 100},          // cut short by the end
      {end - WINDOW / 2, 500},  // a window that the end cuts short
      {end - 10, 5},
      {end, 10},  // at the end: nothing
      {end + 5, 10},
  };
  for (const auto& read : reads) expect_read(source, read.offset, read.size);
}

TEST_F(ArchiveSourceReads, RandomReadsGiveTheFilesBytes) {
  const ArchiveSource source = ArchiveSource::open_file(path_);
  std::mt19937_64 random(11);
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t offset = random() % (bytes_.size() + 16);
    const std::size_t size = i % 10 == 0 ? random() % (2 * WINDOW) : random() % 2048;
    expect_read(source, offset, size);
  }
}

}  // namespace

// Opening a FIFO for reading waits for a writer; the archive must be refused at once instead.
TEST(ArchiveSourceOpen, RefusesAFifoWithoutWaitingForAWriter) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in the file system (its named pipes live apart)";
#else
  const test_support::TempDir dir;
  const std::filesystem::path fifo = dir.path() / "update.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&fifo] {
    try {
      zip::ArchiveSource::open_file(fifo);
    } catch (const std::system_error& failure) {
      return failure.code();
    }
    return std::error_code();
  });
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets the blocked open return so that the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    opening.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "opening the FIFO blocked";
  }
  EXPECT_EQ(opening.get(), std::errc::invalid_argument);
#endif
}

// The file an archive source opened is told apart from whatever takes its path later, so that
// the updater deletes the archive it installed and never one put in its place during the run.
TEST(ArchiveSourceIdentity, APathNamesTheOpenFileOnlyUntilAnotherTakesIt) {
  namespace fs = std::filesystem;
  // Each change gives whether the system let it be made: Windows refuses to replace or delete
  // an open file where its sharing does not allow it, and Wine's rename does not.
  struct Case {
    const char* label;
    bool (*change)(const fs::path& archive);
    bool same;
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&) { return true; }, true},
      {"renamed over by another file",
       [](const fs::path& archive) {
         test_support::write_all(archive.parent_path() / "other.zip", "other");
         std::error_code error;
         fs::rename(archive.parent_path() / "other.zip", archive, error);
         return !error;
       },
       false},
      {"moved away",
       [](const fs::path& archive) {
         std::error_code error;
         fs::rename(archive, archive.parent_path() / "moved.zip", error);
         return !error;
       },
       false},
      {"deleted and made anew",
       [](const fs::path& archive) {
         std::error_code error;
         if (!fs::remove(archive, error) || error) return false;
         std::ofstream file(archive, std::ios::binary);
         return static_cast<bool>(file << "archive");
       },
       false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    test_support::TempDir dir;
    const fs::path archive = dir.path() / "update.zip";
    test_support::write_all(archive, "archive");
    const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
    const bool made = row.change(archive);
    EXPECT_EQ(platform::names_open_file(archive, *source.file()), made ? row.same : true);
  }
}
