// The extraction with worker threads decoding ahead: whatever the number of workers, the result
// is that of extracting one member after another. A fault in member k leaves exactly the members
// before it in the root, the old files from k on, and no pending file anywhere; and on every
// archive of the corpus and the fixtures, the outcome and the tree match those of the calling
// thread extracting alone. The flushes that make the extraction durable change none of it: the
// old files the members replace are flushed on the way, by the worker or the calling thread.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/extract.hpp"
#include "zip/zip_test_support.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MEMBER_COUNT = 24;

// The outcome of an extraction as text: "installed", or the failure's class, reason, member
// index and platform error.
std::string extract_outcome(const fs::path& archive, const fs::path& root,
                            const zip::ExtractOptions& options) {
  try {
    zip::extract_archive(archive, root, options);
    return "installed";
  } catch (const zip::Failure& failure) {
    std::string text =
        dynamic_cast<const zip::BadArchive*>(&failure) != nullptr ? "bad archive" : "failure";
    text += " " + std::string(zip::reason_id(failure.reason()));
    if (failure.member()) text += " member " + std::to_string(failure.member()->index);
    if (failure.code() == std::errc::is_a_directory) text += " (is a directory)";
    return text;
  }
}

std::string extract_outcome(const fs::path& archive, const fs::path& root, unsigned workers,
                            zip::Flush flush = zip::Flush::none) {
  zip::ExtractOptions options;
  options.workers = workers;
  options.flush = flush;
  return extract_outcome(archive, root, options);
}

// Relative paths of the pending files under `root`.
std::vector<std::string> pending_files(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().starts_with(".extract-")) {
      found.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  return found;
}

// Member i: in one of three directories, some large enough that decoding them takes a while.
std::string member_name(std::size_t i) {
  return "d" + std::to_string(i % 3) + "/m" + std::to_string(i) + ".bin";
}
std::string new_data(std::size_t i) {
  return std::string(i % 5 == 0 ? 300000 : 1000 + i, static_cast<char>('a' + i % 26));
}
std::string old_data(std::size_t i) {
  return "old " + std::to_string(i);
}

enum class Fault { crc, directory_in_the_way, method };

struct FaultCase {
  const char* name;
  Fault fault;
  std::size_t member;    // k
  const char* expected;  // the outcome
};

// The flushes this platform has: a file system's flush only where it can make one.
std::vector<zip::Flush> flushes() {
  std::vector<zip::Flush> all{zip::Flush::none, zip::Flush::each_file};
  if (platform::can_flush_file_system) all.push_back(zip::Flush::file_system);
  return all;
}

std::string flush_name(zip::Flush flush) {
  switch (flush) {
    case zip::Flush::none:
      return "Unflushed";
    case zip::Flush::file_system:
      return "FileSystemFlushed";
    case zip::Flush::each_file:
      return "EachFileFlushed";
  }
  return "?";
}

class FaultInOneMember
    : public testing::TestWithParam<std::tuple<FaultCase, unsigned /* workers */, zip::Flush>> {
 protected:
  test_support::TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  fs::path archive_ = dir_.path() / "update.zip";
};

// The byte offset of member `name`'s central record, which holds the method at 10 and the
// CRC-32 at 16, from its name at 46; and of its local header (method at 8), from the offset
// the central record gives at 42.
std::size_t central_record(const std::string& bytes, const std::string& name) {
  const std::size_t at = bytes.rfind(name);
  EXPECT_NE(at, std::string::npos);
  return at - 46;
}
std::size_t local_header(const std::string& bytes, std::size_t central) {
  std::size_t offset = 0;
  for (int i = 3; i >= 0; --i) {
    offset = offset * 256 +
             static_cast<unsigned char>(bytes[central + 42 + static_cast<std::size_t>(i)]);
  }
  return offset;
}

TEST_P(FaultInOneMember, LeavesExactlyTheMembersBeforeItAndOldFilesFromItOn) {
  const auto& [row, workers, flush] = GetParam();
  std::vector<zip_test::Member> members;
  for (std::size_t i = 0; i < MEMBER_COUNT; ++i) members.push_back({member_name(i), new_data(i)});
  std::string bytes = zip_test::zip_bytes(members);
  const std::string faulty = member_name(row.member);
  const std::size_t central = central_record(bytes, faulty);
  switch (row.fault) {
    case Fault::crc:
      bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 1);
      break;
    case Fault::method:  // 99 in both headers
      bytes[central + 10] = 99;
      bytes[local_header(bytes, central) + 8] = 99;
      break;
    case Fault::directory_in_the_way:
      break;
  }
  test_support::write_all(archive_, bytes);

  test_support::Tree expected;
  for (std::size_t i = 0; i < MEMBER_COUNT; ++i) {
    const fs::path target = root_ / member_name(i);
    fs::create_directories(target.parent_path());
    expected[member_name(i).substr(0, 2)] = "dir";
    if (i == row.member && row.fault == Fault::directory_in_the_way) {
      fs::create_directory(target);
      expected[member_name(i)] = "dir";
      continue;
    }
    test_support::write_all(target, old_data(i));
    // A method the reader lacks shows in the central directory: nothing is written.
    const bool written = i < row.member && row.fault != Fault::method;
    expected[member_name(i)] = "file:" + (written ? new_data(i) : old_data(i));
  }

  EXPECT_EQ(extract_outcome(archive_, root_, workers, flush), row.expected);
  const test_support::Tree tree = test_support::tree_of(root_);
  EXPECT_TRUE(tree == expected) << test_support::tree_difference(tree, expected);
  EXPECT_EQ(pending_files(root_), std::vector<std::string>{});
}

const FaultCase FAULT_CASES[] = {
    {"CrcOfTheFirst", Fault::crc, 0, "bad archive crc_mismatch member 0"},
    {"CrcInTheMiddle", Fault::crc, 11, "bad archive crc_mismatch member 11"},
    {"CrcOfALargeOne", Fault::crc, 15, "bad archive crc_mismatch member 15"},
    {"CrcOfTheLast", Fault::crc, MEMBER_COUNT - 1, "bad archive crc_mismatch member 23"},
    {"UnsupportedMethod", Fault::method, 7, "failure method_unsupported member 7"},
    {"DirectoryInTheWay", Fault::directory_in_the_way, 9,
     "failure file_system member 9 (is a directory)"},
};

INSTANTIATE_TEST_SUITE_P(, FaultInOneMember,
                         testing::Combine(testing::ValuesIn(FAULT_CASES), testing::Values(1U, 4U),
                                          testing::ValuesIn(flushes())),
                         [](const testing::TestParamInfo<FaultInOneMember::ParamType>& row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  std::to_string(std::get<1>(row.param)) + "Workers_" +
                                  flush_name(std::get<2>(row.param));
                         });

// Pending files lie in the root, whatever the workers: a target whose path comes within a
// pending file's name of the system's limit is replaced as any other, with or without workers.
TEST(ParallelExtraction, ReplacesATargetWhosePathIsNearTheSystemsLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "the limit is POSIX's PATH_MAX; Windows paths go to 32767 characters";
#else
  for (const unsigned workers : {0U, 3U}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const test_support::TempDir dir;
    const fs::path root = dir.path() / "root";
    // Directories 4070 bytes deep and a file name of 9: a pending file's name (30 bytes) beside
    // the target would take its path past PATH_MAX, 4096.
    std::string name;
    while ((root / name).native().size() + 201 < 4070) name += std::string(200, 'd') + "/";
    name += std::string(4070 - (root / name).native().size(), 'e') + "/file.data";
    ASSERT_EQ((root / name).native().size(), 4080U);
    fs::create_directories((root / name).parent_path());
    test_support::write_all(root / name, "old");
    zip_test::write_zip(dir.path() / "update.zip", {{name, "new"}});

    EXPECT_EQ(extract_outcome(dir.path() / "update.zip", root, workers), "installed");
    EXPECT_EQ(test_support::read_all(root / name), "new");
  }
#endif
}

// Every archive of the corpus and the fixtures, extracted by the calling thread alone and with
// three workers, durably, into fresh roots: the same outcome, to the member and the reason, and
// the same tree.
TEST(ParallelExtraction, EndsAsTheCallingThreadAloneOnEveryCorpusArchiveAndFixture) {
  std::vector<fs::path> archives;
  for (const fs::path& directory :
       {fs::path(PROJECT_SOURCE_DIR) / "tests" / "zip" / "data" / "corpus" / "zip",
        zip_test::fixtures_directory()}) {
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.path().extension() == ".zip") archives.push_back(entry.path());
    }
  }
  ASSERT_GT(archives.size(), 50U);
  const test_support::TempDir dir;
  int count = 0;
  for (const fs::path& archive : archives) {
    SCOPED_TRACE(archive.filename().string());
    const fs::path alone = dir.path() / ("alone" + std::to_string(count));
    const fs::path parallel = dir.path() / ("parallel" + std::to_string(count++));
    fs::create_directory(alone);
    fs::create_directory(parallel);
    EXPECT_EQ(extract_outcome(archive, parallel, 3, zip::durable_flush()),
              extract_outcome(archive, alone, 0));
    const test_support::Tree in_parallel = test_support::tree_of(parallel);
    const test_support::Tree by_itself = test_support::tree_of(alone);
    EXPECT_TRUE(in_parallel == by_itself) << test_support::tree_difference(in_parallel, by_itself);
  }
}

// ---- the update folder as the staging area ----

// An archive for the staging area: members that go in place in the emptied folder, and the ones
// that keep their turn, among many small ones that the workers write side by side.
struct StagingCase {
  const char* label;
  std::vector<zip_test::Member> members;      // besides the small ones, after the first half
  std::vector<zip_test::Member> before = {};  // files in the root before, by path
  const char* damaged = nullptr;              // the member whose CRC-32 is made wrong
};

constexpr const char* STAGING = "tarnwick_update";

std::vector<zip_test::Member> staging_members(const StagingCase& row) {
  std::vector<zip_test::Member> members;
  const auto small = [&members](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      members.push_back(
          {std::string(STAGING) + "/f" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".txt",
           std::string(100 + i, static_cast<char>('a' + i % 26))});
    }
  };
  small(0, 40);
  members.insert(members.end(), row.members.begin(), row.members.end());
  small(40, 80);
  return members;
}

// Extracts as the updater does: the update folder emptied before anything is written, and given
// to the extraction as its staging area.
zip::ExtractOptions staging_options(const fs::path& root, unsigned workers) {
  zip::ExtractOptions options;
  options.workers = workers;
  options.flush = workers == 0 ? zip::Flush::none : zip::durable_flush();
  options.clear_staging = [root] {
    fs::remove_all(root / STAGING);
    return std::vector<fs::path>{STAGING};
  };
  return options;
}

class StagingArea : public testing::TestWithParam<StagingCase> {};

// With 1, 2 and 8 workers, the outcome (to the member and the reason) and the tree are those of
// the calling thread extracting one member after another, and no pending file is left. A stale
// file in the update folder is gone either way.
TEST_P(StagingArea, EndsAsOneMemberAfterAnother) {
  const StagingCase& row = GetParam();
  const std::vector<zip_test::Member> members = staging_members(row);
  std::string bytes = zip_test::zip_bytes(members);
  if (row.damaged != nullptr) {
    const std::size_t central = central_record(bytes, row.damaged);
    bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 1);
  }
  const test_support::TempDir dir;
  const fs::path archive = dir.path() / "update.zip";
  test_support::write_all(archive, bytes);
  const auto extracted = [&](unsigned workers) {
    const fs::path root = dir.path() / ("root" + std::to_string(workers));
    fs::create_directories(root / STAGING / "f1");
    test_support::write_all(root / STAGING / "f1" / "stale.txt", "left by an earlier run");
    for (const zip_test::Member& file : row.before) {
      fs::create_directories((root / file.name).parent_path());
      test_support::write_all(root / file.name, file.data);
    }
    const std::string outcome = extract_outcome(archive, root, staging_options(root, workers));
    EXPECT_EQ(pending_files(root), std::vector<std::string>{}) << workers << " workers";
    return std::pair(outcome, test_support::tree_of(root));
  };
  const auto [alone_outcome, alone_tree] = extracted(0);
  EXPECT_FALSE(alone_tree.contains(std::string(STAGING) + "/f1/stale.txt"));
  for (const unsigned workers : {1U, 2U, 8U}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const auto [outcome, tree] = extracted(workers);
    EXPECT_EQ(outcome, alone_outcome);
#ifdef _WIN32
    // Written in place, not renamed from a hidden pending file: not hidden either.
    const fs::path written =
        dir.path() / ("root" + std::to_string(workers)) / STAGING / "f0" / "m0.txt";
    EXPECT_EQ(::GetFileAttributesW(written.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
#endif
    EXPECT_TRUE(tree == alone_tree) << test_support::tree_difference(tree, alone_tree);
  }
}

const std::string UPDATE = std::string(STAGING) + "/";

const StagingCase STAGING_CASES[] = {
    {"Installs", {}},
    {"SameNameTheLaterWins",
     {{UPDATE + "same.txt", "first"},
      {UPDATE + "f2/m7.txt", "again"},
      {UPDATE + "same.txt", "last"}}},
    {"CaseOnlyPair",
     {{UPDATE + "Data/Read.me", "upper"},
      {UPDATE + "data/READ.ME", "lower"},
      {UPDATE + "DATA/x.txt", "x"}}},
    {"FileThenDirectoryOfOneName", {{UPDATE + "d", "a file"}, {UPDATE + "d/"}}},
    {"DirectoryThenFileOfOneName",
     {{UPDATE + "e/"}, {UPDATE + "e/x.txt", "x"}, {UPDATE + "e", "a file"}}},
    {"FileWhereADirectoryGoes", {{UPDATE + "g", "a file"}, {UPDATE + "g/x.txt", "x"}}},
    {"OutsideOverAnExistingFile",
     {{"assets/old.txt", "new"}, {UPDATE + "assets/old.txt", "new"}},
     {{"assets/old.txt", "old"}}},
    {"DamagedInTheMiddle",
     {{UPDATE + "damaged.bin", std::string(5000, 'z')}},
     {},
     "tarnwick_update/damaged.bin"},
    {"DamagedSmallOne", {}, {}, "tarnwick_update/f3/m23.txt"},
};

INSTANTIATE_TEST_SUITE_P(, StagingArea, testing::ValuesIn(STAGING_CASES),
                         [](const testing::TestParamInfo<StagingCase>& row) {
                           return std::string(row.param.label);
                         });

// The worker count follows the processors the process may use, then the quota's whole
// processors, at least one and at most the measured best.
TEST(WorkerCount, FollowsTheProcessorsTheProcessMayUse) {
  struct Row {
    unsigned usable;
    std::optional<double> quota;
    unsigned machine;
    unsigned expected;
  };
  const Row rows[] = {
      {2, std::nullopt, 16, 2},  // pinned to two of sixteen
      {0, std::nullopt, 4, 4},   // the affinity unknown: the machine's
      {0, std::nullopt, 0, 1},   // nothing known
      {16, std::nullopt, 16, zip::MAX_DEFAULT_WORKERS},
      {8, 2.0, 8, 2},   // a quota of two processors
      {8, 1.5, 8, 1},   // whole processors only
      {8, 0.5, 8, 1},   // at least one
      {2, 4.0, 16, 2},  // a quota above the affinity
  };
  for (const Row& row : rows) {
    EXPECT_EQ(zip::worker_count_for(row.usable, row.quota, row.machine), row.expected)
        << row.usable << " usable, quota " << row.quota.value_or(-1) << ", " << row.machine;
  }
}

}  // namespace
