// The extraction's check of the whole archive (in the updater, its signature's hash): it reads the
// archive as the extraction opened it, beside the workers, and no member is placed in the root
// until it passes. A failed check leaves the root as it was, pending files and directories
// included, and is what the extraction throws, whatever else failed meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/archive_source.hpp"
#include "zip/extract.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;

// Members in directories, some large enough that the workers are busy when the check ends.
std::vector<zip_test::Member> members() {
  std::vector<zip_test::Member> all;
  for (std::size_t i = 0; i < 24; ++i) {
    all.push_back({"d" + std::to_string(i % 3) + "/m" + std::to_string(i) + ".bin",
                   std::string(i % 5 == 0 ? 200000 : 900 + i, static_cast<char>('a' + i % 26))});
  }
  return all;
}

// Every byte of `source`, read as a check reads it.
std::string all_bytes(const zip::ArchiveSource& source) {
  std::string bytes(static_cast<std::size_t>(source.size()), '\0');
  const std::size_t got =
      source.read_at(0, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()});
  bytes.resize(got);
  return bytes;
}

class ArchiveCheckTest : public testing::TestWithParam<unsigned /* workers */> {
 protected:
  ArchiveCheckTest() { fs::create_directory(root_); }

  // Options with the row's workers and a before_placing that counts its calls and notes
  // whether the check had ended by then.
  zip::ExtractOptions options() {
    zip::ExtractOptions options;
    options.workers = GetParam();
    options.before_placing = [this] {
      ++before_placing_calls_;
      placed_after_check_ = check_ended_.load();
    };
    return options;
  }

  test_support::TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  fs::path archive_ = dir_.path() / "update.zip";
  std::atomic<bool> check_ended_{false};
  int before_placing_calls_ = 0;
  bool placed_after_check_ = false;
};

TEST_P(ArchiveCheckTest, ChecksTheOpenArchiveBeforeTheFirstMemberIsPlaced) {
  const std::string bytes = zip_test::zip_bytes(members());
  test_support::write_all(archive_, bytes);
  std::string checked;
  zip::ExtractOptions options = this->options();
  options.check_archive = [&](const zip::ArchiveSource& source) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    checked = all_bytes(source);
    check_ended_ = true;
  };
  zip::extract_archive(archive_, root_, options);
  EXPECT_EQ(checked, bytes);
  EXPECT_EQ(before_placing_calls_, 1);
  EXPECT_TRUE(placed_after_check_);
  EXPECT_EQ(test_support::tree_of(root_).size(), 3 + members().size());
}

// The check and the workers read through the extraction's own open file: another file put at
// the archive's path once the extraction has opened it (and read its directory), before the
// workers start and the check reads, is neither checked nor extracted.
TEST_P(ArchiveCheckTest, AFileSwappedInAfterTheOpenIsNotWhatIsChecked) {
  const std::string bytes = zip_test::zip_bytes(members());
  test_support::write_all(archive_, bytes);
  const fs::path other = dir_.path() / "other.zip";
  test_support::write_all(other, zip_test::zip_bytes({{"swapped.txt", "x"}}));
  std::atomic<bool> swapped{false};
  std::string checked;
  zip::ExtractOptions options = this->options();
  options.before_writing = [&](std::span<const zip::ArchiveMember>, std::span<const fs::path>) {
    std::error_code error;
    fs::rename(other, archive_, error);  // Windows refuses to replace an open file
    swapped = true;
  };
  options.check_archive = [&](const zip::ArchiveSource& source) {
    while (!swapped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    checked = all_bytes(source);
  };
  zip::extract_archive(archive_, root_, options);
  EXPECT_EQ(checked, bytes);
  EXPECT_FALSE(fs::exists(root_ / "swapped.txt"));
  EXPECT_EQ(test_support::tree_of(root_).size(), 3 + members().size());
}

TEST_P(ArchiveCheckTest, AFailedCheckPlacesNothingAndLeavesNoPendingFile) {
  test_support::write_all(archive_, zip_test::zip_bytes(members()));
  zip::ExtractOptions options = this->options();
  options.check_archive = [](const zip::ArchiveSource&) {
    // Long enough for the workers to decode members ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    throw std::runtime_error("refused");
  };
  EXPECT_THROW(
      {
        try {
          zip::extract_archive(archive_, root_, options);
        } catch (const std::runtime_error& failure) {
          EXPECT_STREQ(failure.what(), "refused");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(test_support::tree_of(root_), test_support::Tree{});
  EXPECT_EQ(before_placing_calls_, 0);
}

// A damaged member fails the extraction before the check has ended; the check's failure, which
// explains the damage, is what is thrown. With a check that passes, the damage is.
TEST_P(ArchiveCheckTest, AFailedCheckWinsOverTheDamageItExplains) {
  std::string bytes = zip_test::zip_bytes(members());
  // The first member's CRC-32 in its central record, which begins 46 bytes before its name.
  const std::size_t crc = bytes.rfind("d0/m0.bin") - 46 + 16;
  bytes[crc] = static_cast<char>(bytes[crc] ^ 1);
  test_support::write_all(archive_, bytes);
  for (const bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "passing check" : "failing check");
    zip::ExtractOptions options = this->options();
    // A check that passes has read every byte, as the extraction requires of one.
    options.check_archive = [passes](const zip::ArchiveSource& source) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!passes) throw std::runtime_error("refused");
      all_bytes(source);
    };
    if (passes) {
      EXPECT_THROW(zip::extract_archive(archive_, root_, options), zip::BadArchive);
    } else {
      EXPECT_THROW(
          {
            try {
              zip::extract_archive(archive_, root_, options);
            } catch (const zip::Failure&) {
              ADD_FAILURE() << "the damage was thrown";
            } catch (const std::runtime_error& failure) {
              EXPECT_STREQ(failure.what(), "refused");
              throw;
            }
          },
          std::runtime_error);
      EXPECT_EQ(test_support::tree_of(root_), test_support::Tree{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ArchiveCheckTest, testing::Values(0U, 4U),
                         [](const testing::TestParamInfo<unsigned>& row) {
                           return row.param == 0 ? std::string("Alone")
                                                 : std::to_string(row.param) + "Workers";
                         });

}  // namespace
