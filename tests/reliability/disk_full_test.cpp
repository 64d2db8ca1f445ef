// The updater installing into a file system too small for the update: a tmpfs of its own,
// mounted for the test (skipped where mounting is not permitted). The logs and the marker go to
// the working directory on another file system, so that the run can report the failure.
//
// The run must end with status 1 and the general failure line, keep the archive, leave every
// file of the install root either as it was or whole, and leave no temporary file; once there is
// room, a rerun must complete the installation.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "reliability/reliability_support.hpp"
#include "support/tree.hpp"
#include "zip/archive_source.hpp"
#include "zip/extract.hpp"
#include "zip/member_path.hpp"
#include "zip/reader.hpp"
#include "zip/zip_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using reliability::Outcome;
using test_support::Tree;

constexpr std::uintmax_t ROOM_FOR_LOGS_AND_SLACK = 4U << 20;

constexpr const char* NO_TMPFS = "Windows has no tmpfs to mount as a small file system";

// A tmpfs mounted at a directory for the lifetime of the object.
class Tmpfs {
 public:
  explicit Tmpfs(fs::path where, std::uintmax_t bytes) : where_(std::move(where)) {
    fs::create_directories(where_);
#ifdef _WIN32
    (void)bytes;
    error_ = NO_TMPFS;
#else
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options(bytes).c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
#endif
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() {
#ifndef _WIN32
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
#endif
  }
  [[nodiscard]] bool mounted() const {
    return mounted_;
  }
  [[nodiscard]] const std::string& error() const {
    return error_;
  }
  // Changes the size limit; what is stored stays.
  bool resize(std::uintmax_t bytes) const {
#ifdef _WIN32
    (void)bytes;
    return false;
#else
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, options(bytes).c_str()) == 0;
#endif
  }

 private:
  static std::string options(std::uintmax_t bytes) {
    return "size=" + std::to_string(bytes) + ",mode=0755";
  }
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

std::uintmax_t tree_bytes(const fs::path& root) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Whole pages, as tmpfs counts them.
    if (entry.is_regular_file()) total += (entry.file_size() + 4095) / 4096 * 4096;
  }
  return total;
}

const std::vector<std::string> RUN_FILES = {"updater", "update.zip"};
const std::string FOLDER = "tarnwick_update_2.0/";

// How much of the extracted update's size the file system lacks: numerator / denominator. Or,
// with `past_the_check`, room for the bytes the members declare but not for the whole pages that
// tmpfs gives their files: the check before the extraction passes and the disk fills midway.
struct Shortfall {
  const char* name;
  std::uintmax_t numerator;
  std::uintmax_t denominator;
  bool past_the_check = false;
};

const Shortfall SHORTFALLS[] = {
    {"NoRoomForTheUpdate", 1, 1},
    {"RoomForAThird", 2, 3},
    {"RoomForNineTenths", 1, 10},
    {"RoomForTheBytesNotTheirPages", 0, 1, true},
};

// Room for the bytes that the file members of `archive` declare, and half of what tmpfs adds to
// them in rounding each file up to whole pages.
std::uintmax_t declared_bytes_and_half_their_slack(const fs::path& archive) {
  const zip::ArchiveSource source = zip::ArchiveSource::open_file(archive);
  std::uintmax_t declared = 0;
  std::uintmax_t pages = 0;
  for (const zip::ArchiveMember& member : zip::read_members(source)) {
    if (zip::names_directory(member.name)) continue;
    declared += member.entry.uncompressed_size;
    pages += (member.entry.uncompressed_size + 4095) / 4096 * 4096;
  }
  return declared + (pages - declared) / 2;
}

class DiskFull : public testing::TestWithParam<Shortfall> {
 protected:
  void SetUp() override {
    if (platform::host_os == platform::Os::windows) GTEST_SKIP() << NO_TMPFS;
    reliability::run_python(
        {reliability::source_file("realistic_update.py").string(), data_.path().string(), "0.2"});
    fs::create_directories(work_.path() / "logs");
  }

  // Version 1 and the update in the install root `root`.
  void lay_out(const test_support::InstallRoot& root) const {
    root.clear();
    reliability::copy_tree(data_.path() / "old", root.path());
    fs::copy_file(data_.path() / "update.zip", root / "update.zip");
    fs::remove_all(work_.path() / "environment");
    for (const char* log : {"logs/event.log", "logs/error.log"}) fs::remove(work_.path() / log);
  }

  // The tree of a complete installation, made on the ordinary file system.
  Tree reference_tree() const {
    const test_support::InstallRoot root;
    lay_out(root);
    const test_support::RunResult result = root.run(work_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return test_support::tree_of(root.path(), RUN_FILES);
  }

  test_support::TempDir data_;
  test_support::TempDir work_;  // the working directory: logs and the marker
  test_support::TempDir disk_;  // the mount point's parent
};

TEST_P(DiskFull, FailsCleanlyAndARerunWithRoomCompletes) {
  const Tree old = test_support::tree_of(data_.path() / "old");
  const std::uintmax_t update_bytes = tree_bytes(data_.path()) - tree_bytes(data_.path() / "old");
  const std::uintmax_t base = fs::file_size(test_support::build_path(UPDATER_BINARY)) +
                              tree_bytes(data_.path() / "old") +
                              2 * update_bytes;  // the archive and the extracted update
  const std::uintmax_t shortfall = update_bytes * GetParam().numerator / GetParam().denominator;

  const Tmpfs disk(disk_.path() / "disk", base + ROOM_FOR_LOGS_AND_SLACK);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  const Tree reference = reference_tree();
  const test_support::InstallRoot root(disk_.path() / "disk/root");
  const std::string archive = test_support::tree_of(data_.path(), {"old"}).at("update.zip");

  lay_out(root);
  // Only now is the room taken away, down to less than the update needs.
  const std::uintmax_t used = tree_bytes(root.path());
  ASSERT_TRUE(disk.resize(used + (GetParam().past_the_check
                                      ? declared_bytes_and_half_their_slack(root / "update.zip")
                                      : update_bytes - shortfall)));

  const test_support::RunResult failed = root.run(work_.path());
  EXPECT_EQ(failed.exit_status, 1) << failed.err;
  const std::vector<std::string> errors =
      test_support::log_messages(work_.path() / "logs/error.log");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("Failed to unpack update: ")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with(": No space left on device")) << errors[0];
  if (GetParam().past_the_check) {
    EXPECT_EQ(errors[0].find("(the archive needs"), std::string::npos)
        << "refused before the extraction: " << errors[0];
  }
  EXPECT_EQ(reliability::leftover_temporaries(root.path()), std::vector<std::string>{});

  // Every file is the old one, or a new one written whole (in the update folder or beside it).
  const Tree tree = test_support::tree_of(root.path(), RUN_FILES);
  std::size_t whole_new_files = 0;
  for (const auto& [path, value] : tree) {
    if (value == "dir") continue;
    const std::string installed = path.starts_with(FOLDER) ? path.substr(FOLDER.size()) : path;
    const bool as_before = old.contains(path) && old.at(path) == value;
    const bool whole = reference.contains(installed) && reference.at(installed) == value;
    EXPECT_TRUE(as_before || whole) << path << " is neither its old nor its new content";
    if (!as_before && whole) ++whole_new_files;
  }
  EXPECT_TRUE(test_support::tree_of(root.path()).at("update.zip") == archive)
      << "the archive is no longer the one the run started with";
  std::cout << "[ figures  ] disk short of " << shortfall << " of " << update_bytes
            << " bytes: status " << failed.exit_status << ", " << whole_new_files
            << " new files written whole before: " << errors[0] << std::endl;

  // With room again, a rerun completes the installation.
  ASSERT_TRUE(disk.resize(base + ROOM_FOR_LOGS_AND_SLACK));
  fs::remove_all(work_.path() / "logs");
  fs::create_directories(work_.path() / "logs");
  const test_support::RunResult rerun = root.run(work_.path());
  EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
  const Tree after_rerun = test_support::tree_of(root.path(), RUN_FILES);
  EXPECT_TRUE(after_rerun == reference) << test_support::tree_difference(after_rerun, reference);
}

// Workers decode members into pending files in the root, which cannot be renamed into a
// directory on another file system: such members are extracted again beside their targets.
TEST(OtherFileSystem, MembersBelowAMountInsideTheRootAreExtractedBesideTheirTargets) {
  if (platform::host_os == platform::Os::windows) GTEST_SKIP() << NO_TMPFS;
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "root";
  const Tmpfs disk(root / "mounted", 64U << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  std::vector<zip_test::Member> members;
  test_support::Tree expected{{"mounted", "dir"}, {"here", "dir"}};
  for (int i = 0; i < 12; ++i) {
    const std::string name = (i % 2 == 0 ? "mounted/" : "here/") + std::to_string(i);
    members.push_back({name, std::string(static_cast<std::size_t>(1000 * i), 'x')});
    expected[name] = "file:" + members.back().data;
  }
  zip_test::write_zip(dir.path() / "update.zip", members);

  zip::ExtractOptions options;
  options.workers = 3;
  zip::extract_archive(dir.path() / "update.zip", root, options);
  const test_support::Tree tree = test_support::tree_of(root);
  EXPECT_TRUE(tree == expected) << test_support::tree_difference(tree, expected);
}

INSTANTIATE_TEST_SUITE_P(OutOfSpace, DiskFull, testing::ValuesIn(SHORTFALLS),
                         [](const testing::TestParamInfo<Shortfall>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
