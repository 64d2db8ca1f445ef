// How the worker pool cuts the member list into batches, the runs of members that one worker
// decodes and hands over at once, and which batches count as small members, decoded by one worker
// at a time. Whether the extraction's outcome holds whatever the batches is the parallel
// extraction's tests' concern.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_cwd.hpp"
#include "zip/archive_source.hpp"
#include "zip/reader.hpp"
#include "zip/staging_pool.hpp"
#include "zip/zip_writer.hpp"

namespace {

using zip::StagingPool;

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t HUGE_SIZE = std::numeric_limits<std::uint64_t>::max();

// Members whose data decodes to `sizes`; their data as stored is tiny, as with text or zeros,
// so that only the decoded size can tell them apart.
std::vector<zip::ArchiveMember> members_of(const std::vector<std::uint64_t>& sizes) {
  std::vector<zip::ArchiveMember> members(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    members[i].entry.uncompressed_size = sizes[i];
    members[i].entry.compressed_size = 100;
  }
  return members;
}

// The batch sizes, in order, that cover the whole list.
std::vector<std::size_t> batches(const std::vector<zip::ArchiveMember>& members) {
  std::vector<std::size_t> sizes;
  for (std::size_t first = 0; first < members.size();) {
    sizes.push_back(StagingPool::batch_size(members, first));
    first += sizes.back();
  }
  return sizes;
}

struct BatchCase {
  const char* name;
  std::vector<std::uint64_t> sizes;
  std::vector<std::size_t> expected;
};

TEST(StagingPoolBatches, CutTheMembersByDecodedBytesAndCount) {
  const std::vector<std::uint64_t> hundred_small(100, 500);
  const BatchCase cases[] = {
      {"one member", {10}, {1}},
      {"small members up to the count", hundred_small, {64, 36}},
      {"exactly the byte budget", {32 * KIB, 32 * KIB, 1}, {2, 1}},
      {"one byte over the budget", {32 * KIB, 32 * KIB + 1, 1}, {1, 2}},
      {"a large member alone", {100, 5000 * KIB, 100, 100}, {1, 1, 2}},
      {"a member past the budget after small ones", {100, 100, 70 * KIB}, {2, 1}},
      {"empty members count toward the count only", std::vector<std::uint64_t>(65, 0), {64, 1}},
      {"sizes near the limit of the type", {HUGE_SIZE, HUGE_SIZE, 1, HUGE_SIZE - 1}, {1, 1, 1, 1}},
  };
  for (const BatchCase& row : cases) {
    EXPECT_EQ(batches(members_of(row.sizes)), row.expected) << row.name;
  }
}

struct SmallCase {
  const char* name;
  std::vector<std::uint64_t> sizes;
  bool small;
};

TEST(StagingPoolBatches, SmallWhereTheMembersAverageUnderTheThreshold) {
  constexpr std::uint64_t LIMIT = StagingPool::SMALL_MEMBER_BYTES;
  const SmallCase cases[] = {
      {"one small member", {LIMIT - 1}, true},
      {"one member at the limit", {LIMIT}, false},
      {"small members", std::vector<std::uint64_t>(64, 500), true},
      {"one larger member among small ones", {100, 100, LIMIT * 2}, true},
      {"a larger member tipping the average", {100, 100, LIMIT * 3}, false},
      {"a huge member", {100, HUGE_SIZE}, false},
  };
  for (const SmallCase& row : cases) {
    const std::vector<zip::ArchiveMember> members = members_of(row.sizes);
    EXPECT_EQ(StagingPool::holds_small_members(members, 0, members.size()), row.small) << row.name;
  }
}

// Once abandoned (the archive's check failed), a worker drops the member it is decoding at its
// next block and reads no further member: what it hands over is failed, and no pending file is
// left.
TEST(StagingPoolAbandon, DropsTheMemberBeingDecodedAndReadsNoOther) {
  const test_support::TempDir dir;
  const std::filesystem::path archive = dir.path() / "update.zip";
  // Eight blocks of the decoder's buffer, then small members.
  zip_test::write_zip(archive,
                      {{"large.bin", std::string(8 * zip::MemberDecoder::BUFFER_SIZE, 'a')},
                       {"b.txt", "b"},
                       {"c.txt", "c"}});
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
  const std::vector<zip::ArchiveMember> members = zip::read_members(source);
  const std::filesystem::path pending = dir.path() / "pending";
  std::filesystem::create_directory(pending);

  // Asked once before each member and once per block: abandoned at the large member's second
  // block.
  std::atomic<int> asked{0};
  zip::FileSystemStore store;
  StagingPool pool(source, members, 0, store, pending, 1, 1, zip::Flush::none,
                   [&asked] { return ++asked > 2; });
  for (std::size_t first = 0; first < members.size();) {
    const zip::StagedBatch batch = pool.take();
    ASSERT_EQ(batch.first, first);
    for (const zip::StagedMember& staged : batch.members) {
      EXPECT_TRUE(staged.failed) << "member " << first;
      EXPECT_EQ(staged.file, nullptr) << "member " << first;
    }
    first += StagingPool::batch_size(members, first);
  }
  EXPECT_TRUE(std::filesystem::is_empty(pending));
  EXPECT_EQ(asked.load(), 3 + 2) << "a member read after the pool was abandoned";
}

}  // namespace
