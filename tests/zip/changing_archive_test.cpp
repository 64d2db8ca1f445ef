// An archive whose file changes while it is installed: rewritten in place, shrunk, grown or
// replaced while the check (in the updater, the signature's hash) and the workers read it.
// Whatever the file does, the extraction places exactly the bytes the check read, or fails with
// Reason::archive_changed and the root as it was. Each row changes the file at a set moment,
// ordered by the check and the extraction's own calls rather than by timing; Windows refuses
// some changes to an open archive, which then install the checked bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_cwd.hpp"
#include "support/tree.hpp"
#include "zip/archive_source.hpp"
#include "zip/extract.hpp"
#include "zip/failure.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Tree;
using namespace std::chrono_literals;

// Members large and small, so that the workers read whole blocks and windows of them.
std::vector<zip_test::Member> members(char fill) {
  std::vector<zip_test::Member> all;
  for (std::size_t i = 0; i < 12; ++i) {
    all.push_back({"tarnwick_update/m" + std::to_string(i) + ".bin",
                   std::string(i % 4 == 0 ? std::size_t{300000} : 700 + i,
                               static_cast<char>(fill + static_cast<char>(i % 7)))});
  }
  return all;
}

// Every byte of the archive as the check reads it, stopping at the first short read.
std::string read_as_checked(const zip::ArchiveSource& source) {
  std::string bytes;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  while (const std::size_t got = source.read_at(bytes.size(), buffer)) {
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  return bytes;
}

// Writes `bytes` over the start of the file at `path`, keeping the file (its inode), as a
// program that rewrites it in place does. False where the system refuses (Windows, while the
// extraction holds the archive open).
bool overwrite_in_place(const fs::path& path, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

bool resize(const fs::path& path, std::uintmax_t size) {
  std::error_code error;
  fs::resize_file(path, size, error);
  return !error;
}

bool append(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  return file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && file.flush();
}

struct Moments {
  fs::path archive;
  std::string signed_bytes;  // what the check accepts
  std::string other_bytes;   // another archive of the same size, never checked
};

struct ChangeCase {
  std::string label;
  // What stands at the archive's path when the extraction opens it.
  std::function<std::string(const Moments&)> initial;
  // Called by the check once the extraction has read the archive's directory, before the check
  // reads; and once it has read everything and found it to be the signed bytes.
  std::function<void(const Moments&)> before_check;
  std::function<void(const Moments&)> after_check;
  // Whether the workers start only once the check is done (after_check included), so that
  // everything they read comes after it.
  bool decode_after_check = false;
  // Whether the change leaves the bytes read as they were, so the archive must install.
  bool must_install = false;
};

void PrintTo(const ChangeCase& row, std::ostream* out) {
  *out << row.label;
}

std::vector<ChangeCase> change_cases() {
  const auto nothing = [](const Moments&) {};
  const auto as_signed = [](const Moments& m) { return m.signed_bytes; };
  return {
      {"rewritten in place once the check has read it", as_signed, nothing,
       [](const Moments& m) { overwrite_in_place(m.archive, m.other_bytes); }, true},
      {"another archive when the directory is read, the signed one back before the check reads",
       [](const Moments& m) { return m.other_bytes; },
       [](const Moments& m) {
         // Time for the workers to decode the other archive's members.
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         overwrite_in_place(m.archive, m.signed_bytes);
       },
       nothing},
      {"grown by another archive when opened, shrunk back before the check reads",
       [](const Moments& m) { return m.signed_bytes + m.other_bytes; },
       [](const Moments& m) { resize(m.archive, m.signed_bytes.size()); }, nothing},
      {"truncated once the check has read it", as_signed, nothing,
       [](const Moments& m) { resize(m.archive, m.signed_bytes.size() / 2); }, true},
      {"appended to once the check has read it", as_signed, nothing,
       [](const Moments& m) { append(m.archive, m.other_bytes); }, true, true},
      {"renamed over once the check has read it", as_signed, nothing,
       [](const Moments& m) {
         const fs::path other = m.archive.parent_path() / "other.zip";
         test_support::write_all(other, m.other_bytes);
         std::error_code ignored;
         fs::rename(other, m.archive, ignored);
       },
       true, true},
  };
}

class ChangingArchiveTest
    : public testing::TestWithParam<std::tuple<ChangeCase, unsigned /* workers */>> {};

TEST_P(ChangingArchiveTest, InstallsTheCheckedBytesOrNothing) {
  const auto& [row, workers] = GetParam();
  test_support::TempDir dir;
  Moments moments{dir.path() / "update.zip", zip_test::zip_bytes(members('a')),
                  zip_test::zip_bytes(members('N'))};
  ASSERT_EQ(moments.signed_bytes.size(), moments.other_bytes.size());
  // What the signed bytes install, from a copy that nothing changes.
  const fs::path reference = dir.path() / "reference.zip";
  test_support::write_all(reference, moments.signed_bytes);
  const fs::path expected_root = dir.path() / "expected";
  fs::create_directory(expected_root);
  zip::extract_archive(reference, expected_root);
  const Tree expected = test_support::tree_of(expected_root);

  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  test_support::write_all(moments.archive, row.initial(moments));
  std::atomic<bool> directory_read{false};
  std::atomic<bool> checked{false};
  zip::ExtractOptions options;
  options.workers = workers;
  options.before_writing = [&](std::span<const zip::ArchiveMember>, std::span<const fs::path>) {
    directory_read = true;
    while (row.decode_after_check && !checked) std::this_thread::sleep_for(1ms);
  };
  options.check_archive = [&](const zip::ArchiveSource& source) {
    while (!directory_read) std::this_thread::sleep_for(1ms);
    row.before_check(moments);
    const bool as_signed = read_as_checked(source) == moments.signed_bytes;
    if (as_signed) row.after_check(moments);
    checked = true;
    if (!as_signed) throw std::runtime_error("signature does not match the archive");
  };
  try {
    zip::extract_archive(moments.archive, root, options);
    EXPECT_TRUE(test_support::tree_of(root) == expected)
        << test_support::tree_difference(test_support::tree_of(root), expected);
  } catch (const zip::Failure& failure) {
    EXPECT_FALSE(row.must_install) << failure.what();
    EXPECT_EQ(failure.reason(), zip::Reason::archive_changed) << failure.what();
    EXPECT_TRUE(test_support::tree_of(root).empty())
        << test_support::tree_difference(test_support::tree_of(root), Tree{});
  } catch (const std::runtime_error& failure) {
    // The check itself refused: on Windows, which keeps others from writing into the open
    // archive, the file stays as it was opened, which is not what was signed.
    EXPECT_FALSE(row.must_install) << failure.what();
    EXPECT_STREQ(failure.what(), "signature does not match the archive");
    EXPECT_TRUE(test_support::tree_of(root).empty())
        << test_support::tree_difference(test_support::tree_of(root), Tree{});
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, ChangingArchiveTest,
                         testing::Combine(testing::ValuesIn(change_cases()),
                                          testing::Values(0U, 1U, 4U)));

}  // namespace
