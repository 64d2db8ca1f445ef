// Appending to a file that a power cut may have left damaged at its end, while other processes
// may be appending to it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_cwd.hpp"

namespace {

using platform::FileTail;
using platform::LineStart;
using test_support::read_all;
using test_support::TempDir;
using test_support::write_all;

const std::string LINE_END(platform::line_end(platform::host_os));
const std::string RECORD = "{\"k\": \"v\"}" + LINE_END;

// What a power cut can leave at the end of a file: a line cut short, zeros where the file's new
// size reached the disk before its data, or both.
struct Tail {
  const char* name;
  std::string bytes;
  bool damaged;  // whether what is appended after it needs a line end first
};

const Tail TAILS[] = {
    {"empty", "", false},
    {"whole line", RECORD, false},
    {"cut line", RECORD + "{\"k\": \"v", true},
    {"zeros after a line", RECORD + std::string(761, '\0'), true},
    {"only zeros", std::string(180, '\0'), true},
    {"cut line then zeros", "{\"k\"" + std::string(1116, '\0'), true},
    {"line end cut after its carriage return", "{\"k\": \"v\"}\r", true},
};

TEST(AppendToFile, OnALineOfItsOwnAfterADamagedTailWhichStays) {
  for (const Tail& tail : TAILS) {
    const TempDir dir;
    const auto path = dir.path() / "file.log";
    write_all(path, tail.bytes);
    platform::append_to_file_or_throw(path, RECORD, LineStart::own_line);
    platform::append_to_file_or_throw(path, RECORD, LineStart::own_line);

    const std::string expected = tail.bytes + (tail.damaged ? LINE_END : "") + RECORD + RECORD;
    EXPECT_EQ(read_all(path), expected) << tail.name;
  }
}

TEST(AppendToFile, AsIsRightAfterTheLastByte) {
  const TempDir dir;
  const auto path = dir.path() / "file";
  write_all(path, "cut");
  platform::append_to_file_or_throw(path, "more");
  EXPECT_EQ(read_all(path), "cutmore");
}

// A tail seen through a scripted sequence of looks.
class ScriptedTail {
 public:
  explicit ScriptedTail(std::vector<std::optional<FileTail>> looks) : looks_(std::move(looks)) {}

  std::optional<char> settle() {
    return platform::settled_last_byte(
        [this] {
          const std::optional<FileTail> look = looks_.at(std::min(taken_, looks_.size() - 1));
          ++taken_;
          return look;
        },
        [this] { ++pauses_; });
  }
  [[nodiscard]] std::size_t pauses() const { return pauses_; }

 private:
  std::vector<std::optional<FileTail>> looks_;
  std::size_t taken_ = 0;
  std::size_t pauses_ = 0;
};

TEST(SettledLastByte, ACutCountsOnlyOnceTheSizeStandsStill) {
  const struct {
    const char* name;
    std::vector<std::optional<FileTail>> looks;
    std::optional<char> expected;
    std::size_t pauses;
  } cases[] = {
      {"empty file", {std::nullopt}, std::nullopt, 0},
      {"whole line", {FileTail{10, '\n'}}, '\n', 0},
      {"cut line standing still", {FileTail{10, 'x'}, FileTail{10, 'x'}}, 'x', 1},
      // Another process's record, visible up to a page boundary, then whole.
      {"record being appended", {FileTail{4096, 'x'}, FileTail{4170, '\n'}}, '\n', 1},
      {"records being appended one after another",
       {FileTail{4096, 'x'}, FileTail{8192, 'y'}, FileTail{8250, '\n'}},
       '\n',
       2},
      {"a file that grows without end",
       {FileTail{1, 'x'}, FileTail{2, 'x'}, FileTail{3, 'x'}, FileTail{4, 'x'}, FileTail{5, 'x'},
        FileTail{6, 'x'}, FileTail{7, 'x'}},
       'x',
       5},
      {"emptied meanwhile", {FileTail{10, 'x'}, std::nullopt}, std::nullopt, 1},
  };
  for (const auto& row : cases) {
    ScriptedTail tail(row.looks);
    EXPECT_EQ(tail.settle(), row.expected) << row.name;
    EXPECT_EQ(tail.pauses(), row.pauses) << row.name;
  }
}

}  // namespace
