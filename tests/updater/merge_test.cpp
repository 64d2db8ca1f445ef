// The merge functions on their own: replacing one entry with the old one set aside, putting it
// back when the new one cannot be moved in, the copy fallback of a move, finding update folders
// and settling what an interrupted run left.
#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "support/install_root.hpp"
#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "updater/merge.hpp"
#include "updater/merge_journal.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::no_symbolic_links;
using test_support::read_all;
using test_support::TempDir;
using test_support::Tree;
using test_support::tree_of;
using test_support::write_all;

constexpr bool POSIX_MODES = platform::host_os != platform::Os::windows;

class MergeTest : public testing::Test {
 protected:
  MergeTest() : root_(dir_.path() / "root"), folder_(root_ / "tarnwick_update") {
    fs::create_directories(folder_);
  }

  [[nodiscard]] fs::path work_dir() const { return root_ / updater::MERGE_WORK_DIR; }
  void replace(const std::string& name) const {
    updater::replace_entry(folder_ / name, root_ / name, work_dir());
  }

  TempDir dir_;
  fs::path root_;
  fs::path folder_;
};

// ---- replacing one entry ------------------------------------------------------------------------

struct Replacement {
  std::string name;
  std::function<void(const fs::path& destination)> make_old;
  std::function<void(const fs::path& source)> make_new;
  Tree expected;  // the destination's tree afterwards, with "." for the entry itself
  bool needs_symbolic_links = false;
};

void make_file(const fs::path& path) {
  write_all(path, "new file");
}
void make_directory(const fs::path& path) {
  fs::create_directory(path);
  write_all(path / "new.txt", "new content");
}

const Tree NEW_FILE = {{".", "file:new file"}};
const Tree NEW_DIRECTORY = {{".", "dir"}, {"new.txt", "file:new content"}};

const Replacement REPLACEMENTS[] = {
    {"FileWhereNothingWas", [](const fs::path&) {}, make_file, NEW_FILE},
    {"FileOverFile", [](const fs::path& d) { write_all(d, "old file"); }, make_file, NEW_FILE},
    {"FileOverDirectory",
     [](const fs::path& d) {
       fs::create_directories(d / "sub");
       write_all(d / "sub/old.txt", "old");
     },
     make_file, NEW_FILE},
    {"DirectoryOverFile", [](const fs::path& d) { write_all(d, "old file"); }, make_directory,
     NEW_DIRECTORY},
    {"DirectoryOverDirectoryKeepsNoOldFile",
     [](const fs::path& d) {
       fs::create_directory(d);
       write_all(d / "new.txt", "old version");
       write_all(d / "only_old.txt", "old");
     },
     make_directory, NEW_DIRECTORY},
    {"DirectoryOverDanglingLink",
     [](const fs::path& d) { fs::create_symlink(d.parent_path() / "missing", d); }, make_directory,
     NEW_DIRECTORY, /*needs_symbolic_links=*/true},
};

class ReplaceEntry : public MergeTest, public testing::WithParamInterface<Replacement> {};

TEST_P(ReplaceEntry, NewEntryStandsAlone) {
  const Replacement& replacement = GetParam();
  if (const auto reason = no_symbolic_links(); reason && replacement.needs_symbolic_links) {
    GTEST_SKIP() << *reason;
  }
  replacement.make_old(root_ / "entry");
  replacement.make_new(folder_ / "entry");

  replace("entry");

  Tree expected;
  for (const auto& [path, content] : replacement.expected) {
    expected[path == "." ? "entry" : "entry/" + path] = content;
  }
  EXPECT_EQ(tree_of(root_, {"tarnwick_update"}), expected);
  EXPECT_TRUE(fs::is_empty(folder_)) << "the source is moved, not copied";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplaceEntry, testing::ValuesIn(REPLACEMENTS),
                         [](const auto& row) { return row.param.name; });

TEST_F(MergeTest, ALinkToAFileIsReplacedAndItsTargetKept) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  write_all(dir_.path() / "target", "outside the root");
  fs::create_symlink(dir_.path() / "target", root_ / "entry");
  make_file(folder_ / "entry");

  replace("entry");

  EXPECT_FALSE(fs::is_symlink(root_ / "entry"));
  EXPECT_EQ(read_all(root_ / "entry"), "new file");
  EXPECT_EQ(read_all(dir_.path() / "target"), "outside the root");
}

TEST_F(MergeTest, ALinkToADirectoryIsRefusedAndEverythingStays) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  fs::create_directory(dir_.path() / "outside");
  write_all(dir_.path() / "outside/kept.txt", "kept");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "entry");
  make_directory(folder_ / "entry");

  EXPECT_THROW(replace("entry"), std::exception);

  EXPECT_TRUE(fs::is_symlink(root_ / "entry"));
  EXPECT_EQ(tree_of(dir_.path() / "outside"), (Tree{{"kept.txt", "file:kept"}}));
  EXPECT_EQ(read_all(folder_ / "entry/new.txt"), "new content");
  EXPECT_FALSE(fs::exists(work_dir()));
}

TEST_F(MergeTest, WhenTheNewEntryCannotBeMovedInTheOldOneIsPutBack) {
  fs::create_directory(root_ / "entry");
  write_all(root_ / "entry/old.txt", "the old entry");
  // The source vanished: neither its rename nor a copy can move it in.

  try {
    replace("entry");
    FAIL() << "the move cannot succeed";
  } catch (const std::system_error& failure) {
    EXPECT_NE(std::string(failure.what()).find((folder_ / "entry").string()), std::string::npos)
        << failure.what();
  }

  EXPECT_EQ(tree_of(root_, {"tarnwick_update"}),
            (Tree{{"entry", "dir"}, {"entry/old.txt", "file:the old entry"}}));
  EXPECT_FALSE(fs::exists(work_dir()));
}

// The names the updater keeps for itself in the install root: an update entry of such a name
// would replace the archive being installed, the lock, or the work directory in mid-merge. It is
// refused before any entry moves, whatever the order of the listing.
TEST_F(MergeTest, NamesTheUpdaterKeepsForItselfAreRefusedBeforeAnythingMoves) {
  std::vector<std::string> reserved(updater::RESERVED_NAMES.begin(), updater::RESERVED_NAMES.end());
  if (platform::host_os == platform::Os::windows) reserved.emplace_back(".TARNWICK-MERGE");
  for (const std::string& name : reserved) {
    SCOPED_TRACE(name);
    write_all(root_ / "a", "old a");
    write_all(folder_ / "a", "new a");
    write_all(folder_ / "z", "new z");
    fs::create_directory(folder_ / name);
    try {
      updater::merge_update_folder(folder_, root_);
      ADD_FAILURE() << "merged";
    } catch (const std::exception& failure) {
      EXPECT_EQ(
          std::string(failure.what()),
          platform::to_utf8(folder_ / name) + ": this name is reserved for the updater's own use");
    }
    EXPECT_EQ(read_all(root_ / "a"), "old a");
    EXPECT_TRUE(fs::exists(folder_ / "a"));
    EXPECT_FALSE(fs::exists(root_ / "z"));
    fs::remove_all(folder_ / name);
  }
}

TEST_F(MergeTest, MergeStopsAtTheFirstFailureWithEarlierEntriesInPlace) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  write_all(folder_ / "a", "new a");
  write_all(folder_ / "b", "new b");
  fs::create_directory(dir_.path() / "outside");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "a");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "b");
  // Both entries fail the same way, so whichever the listing gives first stops the merge.
  EXPECT_THROW(updater::merge_update_folder(folder_, root_), std::exception);
  EXPECT_TRUE(fs::exists(folder_ / "a"));
  EXPECT_TRUE(fs::exists(folder_ / "b"));
}

// A failure before the refusal's check passes moves nothing; whichever the listing gives first,
// every old entry stands and no work directory is left.
TEST_F(MergeTest, AMergeRefusedForALinkMovesNothing) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  for (const std::string name : {"a", "b", "c"}) {
    fs::create_directory(root_ / name);
    write_all(root_ / name / "old.txt", "old " + name);
    fs::create_directory(folder_ / name);
    write_all(folder_ / name / "new.txt", "new " + name);
  }
  write_all(folder_ / "held", "new held");
  fs::create_directory(dir_.path() / "outside");
  fs::create_directory_symlink(dir_.path() / "outside", root_ / "held");

  EXPECT_THROW(updater::merge_update_folder(folder_, root_), std::exception);

  EXPECT_FALSE(fs::exists(work_dir()));
  EXPECT_TRUE(fs::is_symlink(root_ / "held"));
  for (const std::string name : {"a", "b", "c"}) {
    EXPECT_EQ(tree_of(root_ / name, {}), (Tree{{"old.txt", "file:old " + name}})) << name;
  }
}

#ifndef _WIN32
// A directory on another file system than the temporary directory's (tmpfs), for moves that
// must copy; removed with everything in it.
class OtherFileSystemDir {
 public:
  explicit OtherFileSystemDir(const fs::path& near) {
    const fs::path base = "/dev/shm";
    std::error_code error;
    if (!fs::is_directory(base, error)) return;
    struct stat here {};
    struct stat there {};
    if (::stat(near.c_str(), &here) != 0 || ::stat(base.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
      return;
    }
    fs::path candidate = base / near.parent_path().filename();
    if (fs::create_directory(candidate, error)) path_ = std::move(candidate);
  }
  OtherFileSystemDir(const OtherFileSystemDir&) = delete;
  OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
  ~OtherFileSystemDir() {
    std::error_code ignored;
    if (path_) fs::remove_all(*path_, ignored);
  }
  [[nodiscard]] const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};
#endif

// A merge that fails midway leaves the old game whole: every new entry moved in before the
// failure is taken out again and every old one put back, those the update adds removed. Here the
// update folder lies on another file system, so each entry is copied in, and the entry the
// listing gives last holds a pipe, which no copy can read.
TEST_F(MergeTest, AMergeThatFailsMidwayPutsTheOldGameBackWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a second file system and a named pipe";
#else
  const OtherFileSystemDir other(root_);
  if (!other.path()) GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path folder = *other.path() / "tarnwick_update";
  for (const std::string name : {"a", "b", "c", "d", "e"}) {
    fs::create_directories(folder / name);
    write_all(folder / name / "new.txt", "new " + name);
    if (name == "e") continue;  // the update adds it
    fs::create_directory(root_ / name);
    write_all(root_ / name / "old.txt", "old " + name);
  }
  write_all(root_ / "keep.txt", "not in the update");
  std::vector<fs::path> listed;
  ASSERT_FALSE(platform::list_directory(folder, listed));
  ASSERT_EQ(::mkfifo((folder / listed.back() / "pipe").c_str(), 0644), 0);
  fs::remove_all(folder_);
  const Tree before = tree_of(root_);

  EXPECT_THROW(updater::merge_update_folder(folder, root_), std::system_error);

  EXPECT_EQ(tree_of(root_), before) << "the last listed: " << listed.back();
  EXPECT_FALSE(fs::exists(work_dir()));
#endif
}

// ---- the copy fallback of a move ----------------------------------------------------------------

#ifdef _WIN32
// A file held open without sharing, as a running program or another tool may hold one.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path.string());
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};
#endif

TEST_F(MergeTest, CopyFallbackKeepsContentModesTimesAndLinks) {
  const bool links = !no_symbolic_links();
  const fs::path source = folder_ / "entry";
  fs::create_directories(source / "sub");
  write_all(source / "run.sh", "#!/bin/sh\n");
  write_all(source / "sub/data.bin", std::string("\0\1\2", 3));
  if (links) {
    fs::create_symlink("sub/data.bin", source / "relative_link");
    fs::create_symlink("/nonexistent/target", source / "dangling_link");
  }
  if (POSIX_MODES) {
    fs::permissions(source / "run.sh", static_cast<fs::perms>(0750));
    fs::permissions(source / "sub/data.bin", static_cast<fs::perms>(0604));
    fs::permissions(source / "sub", static_cast<fs::perms>(0710));
  } else {
    // Windows keeps one permission: the read-only attribute.
    fs::permissions(source / "run.sh", fs::perms::owner_read);
  }
  const unsigned run_mode = mode_of(source / "run.sh");
  const unsigned data_mode = mode_of(source / "sub/data.bin");
  // Whole seconds: MinGW's libstdc++ sets a file's times to the second.
  const auto past = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                             std::chrono::hours(24 * 365));
  fs::last_write_time(source / "run.sh", past);
  // MinGW's libstdc++ cannot set a directory's times.
  ASSERT_FALSE(platform::copy_modification_time(source / "run.sh", source / "sub"));
  const Tree original = tree_of(source);

  updater::move_by_copy(source, root_ / "entry", work_dir() / "incoming/entry");

  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(work_dir() / "incoming/entry"));
  const fs::path copy = root_ / "entry";
  EXPECT_EQ(tree_of(copy), original);
  if (links) {
    EXPECT_TRUE(fs::is_symlink(copy / "dangling_link"));
  }
  ASSERT_NE(run_mode, data_mode);
  EXPECT_EQ(mode_of(copy / "run.sh"), run_mode);
  EXPECT_EQ(mode_of(copy / "sub/data.bin"), data_mode);
  if (POSIX_MODES) {
    EXPECT_EQ(mode_of(copy / "sub"), 0710U);
  }
  EXPECT_EQ(fs::last_write_time(copy / "run.sh"), past);
  EXPECT_EQ(fs::last_write_time(copy / "sub"), past);
}

TEST_F(MergeTest, CopyFallbackThatFailsLeavesTheSourceWholeAndNoDestination) {
  const fs::path source = folder_ / "entry";
  fs::create_directory(source);
  write_all(source / "a.txt", "a");
#ifdef _WIN32
  // A file that another process holds open without sharing cannot be read to be copied.
  write_all(source / "held.bin", "held");
  const Tree original = tree_of(source);
  {
    const HeldFile held(source / "held.bin");
    EXPECT_THROW(updater::move_by_copy(source, root_ / "entry", work_dir() / "incoming/entry"),
                 std::system_error);
  }
#else
  // A named pipe cannot be copied as a file.
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0644), 0);
  const Tree original = tree_of(source);

  EXPECT_THROW(updater::move_by_copy(source, root_ / "entry", work_dir() / "incoming/entry"),
               std::system_error);
#endif

  EXPECT_EQ(tree_of(source), original);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "entry")));
  EXPECT_FALSE(fs::exists(work_dir() / "incoming/entry"));
}

// ---- update folders ----------------------------------------------------------------------------

TEST_F(MergeTest, UpdateFoldersAreDirectoriesWhoseNameBeginsWithThePrefix) {
  fs::create_directory(root_ / "tarnwick_update_2");
  fs::create_directory(root_ / "Tarnwick_update_3");
  fs::create_directory(root_ / "xtarnwick_update");
  std::set<std::string> expected = {"tarnwick_update", "tarnwick_update_2"};
  if (!no_symbolic_links()) {
    fs::create_directory(dir_.path() / "linked");
    fs::create_directory_symlink(dir_.path() / "linked", root_ / "tarnwick_update_link");
    expected.insert("tarnwick_update_link");
  }
  write_all(root_ / "tarnwick_update.zip", "a file");

  const auto folders = updater::find_update_folders(root_);

  EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()), expected);
  EXPECT_EQ(folders.size(), expected.size());
}

// ---- recovery after an interrupted run ---------------------------------------------------------

TEST_F(MergeTest, RecoveryPutsBackWhatLacksItsReplacementAndDeletesTheRest) {
  const fs::path replaced = work_dir() / "replaced";
  fs::create_directories(replaced / "restored_dir");
  write_all(replaced / "restored_dir/old.txt", "old, never replaced");
  write_all(replaced / "restored_file", "old file, never replaced");
  write_all(replaced / "superseded", "old, already replaced");
  write_all(root_ / "superseded", "new");
  const std::vector<fs::path> set_aside = {"restored_dir", "restored_file", "superseded"};
  updater::record_in_journal(work_dir(), set_aside);
  fs::create_directories(work_dir() / "incoming/partial");
  write_all(work_dir() / "incoming/partial/half.txt", "half a copy");

  updater::recover_interrupted_merge(root_);

  EXPECT_EQ(tree_of(root_, {"tarnwick_update"}),
            (Tree{
                {"restored_dir", "dir"},
                {"restored_dir/old.txt", "file:old, never replaced"},
                {"restored_file", "file:old file, never replaced"},
                {"superseded", "file:new"},
            }));
}

TEST_F(MergeTest, RecoveryWithoutWorkDirectoryChangesNothing) {
  write_all(root_ / "file", "content");
  const Tree before = tree_of(root_);
  updater::recover_interrupted_merge(root_);
  EXPECT_EQ(tree_of(root_), before);
}

TEST_F(MergeTest, RecoveryRemovesALinkInTheWorkDirectorysPlaceWithoutFollowingIt) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  fs::create_directories(dir_.path() / "elsewhere/incoming");
  write_all(dir_.path() / "elsewhere/incoming/precious", "not the updater's");
  fs::create_directory_symlink(dir_.path() / "elsewhere", work_dir());

  updater::recover_interrupted_merge(root_);

  EXPECT_FALSE(fs::exists(fs::symlink_status(work_dir())));
  EXPECT_EQ(read_all(dir_.path() / "elsewhere/incoming/precious"), "not the updater's");
}

// A link that someone planted among the work directory's parts is removed itself: what it leads
// to is never emptied, moved into the install root, or written.
struct PlantedLink {
  std::string label;
  std::string link;  // in the install root
};

void PrintTo(const PlantedLink& row, std::ostream* out) {
  *out << row.label;
}

const PlantedLink PLANTED_LINKS[] = {
    {"work_directory", ".tarnwick-merge"},    {"replaced", ".tarnwick-merge/replaced"},
    {"incoming", ".tarnwick-merge/incoming"}, {"leftover", ".tarnwick-merge/leftover"},
    {"journal", ".tarnwick-merge/journal"},
};

class RecoveryWithAPlantedLink : public MergeTest,
                                 public testing::WithParamInterface<PlantedLink> {};

TEST_P(RecoveryWithAPlantedLink, RemovesTheLinkAndLeavesItsTargetAsItWas) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  // The target holds what the recovery would act on through the link: names the root lacks (put
  // back from replaced/), a journal naming them, and a work directory's parts.
  const fs::path target = dir_.path() / "precious";
  for (const std::string name : {"saves", "replaced", "journal", "incoming", "leftover"}) {
    fs::create_directories(target / name);
    write_all(target / name / "file", "not the updater's");
  }
  fs::create_directories(target / "journal/saves");
  // The rest of the work directory, beside the link: an entry in replaced/ that only the
  // target's journal would name.
  const std::string link = GetParam().link;
  if (link != ".tarnwick-merge") {
    fs::create_directories(work_dir());
    if (link != ".tarnwick-merge/replaced") {
      fs::create_directory(work_dir() / "replaced");
      write_all(work_dir() / "replaced/saves", "planted");
    }
  }
  fs::create_directory_symlink(target, root_ / link);
  const Tree before = tree_of(target);

  updater::recover_interrupted_merge(root_);

  EXPECT_EQ(tree_of(target), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_dir())));
  EXPECT_EQ(tree_of(root_, {"tarnwick_update"}), Tree{});
}

INSTANTIATE_TEST_SUITE_P(Parts, RecoveryWithAPlantedLink, testing::ValuesIn(PLANTED_LINKS),
                         [](const auto& row) { return row.param.label; });

// Only what the merge recorded setting aside goes back into the install root: an entry that
// anyone else put into replaced/ is deleted, not installed, also where the journal names others.
TEST_F(MergeTest, RecoveryInstallsNothingThatTheJournalDoesNotName) {
  const fs::path replaced = work_dir() / "replaced";
  fs::create_directories(replaced / "planted_dir");
  write_all(replaced / "planted_dir/run.sh", "planted");
  write_all(replaced / "planted_file", "planted");
  write_all(replaced / "set_aside", "old, never replaced");
  const std::vector<fs::path> set_aside = {"set_aside", "not_there"};
  updater::record_in_journal(work_dir(), set_aside);

  updater::recover_interrupted_merge(root_);

  EXPECT_EQ(tree_of(root_, {"tarnwick_update"}), (Tree{{"set_aside", "file:old, never replaced"}}));
}

// A link that the merge set aside is an entry of the install root like any other: it goes back
// itself, and what it leads to is untouched.
TEST_F(MergeTest, RecoveryPutsBackALinkThatTheMergeSetAside) {
  if (const auto reason = no_symbolic_links()) GTEST_SKIP() << *reason;
  fs::create_directories(dir_.path() / "outside");
  write_all(dir_.path() / "outside/kept", "kept");
  fs::create_directories(work_dir() / "replaced");
  fs::create_directory_symlink(dir_.path() / "outside", work_dir() / "replaced/data");
  const std::vector<fs::path> set_aside = {"data"};
  updater::record_in_journal(work_dir(), set_aside);

  updater::recover_interrupted_merge(root_);

  EXPECT_TRUE(fs::is_symlink(root_ / "data"));
  EXPECT_EQ(tree_of(dir_.path() / "outside"), (Tree{{"kept", "file:kept"}}));
  EXPECT_FALSE(fs::exists(work_dir()));
}

}  // namespace
