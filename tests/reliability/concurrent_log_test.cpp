// Two processes appending to the same logs at once, as the updater and the game it starts do:
// every line must be one whole, valid record, and none may be lost or reordered within its
// writer. Some records are far longer than a pipe's atomic size, so that a record written in
// more than one piece would show.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "helper.hpp"
#include "reliability/reliability_support.hpp"
#include "support/temp_cwd.hpp"

namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
constexpr int RECORDS_PER_WRITER = 20000;
constexpr int LONG_RECORD_EVERY = 97;
constexpr std::size_t LONG_RECORD_PADDING = 100000;

// The message of a writer's record; every LONG_RECORD_EVERY-th is padded to about 100 kB.
std::string message_of(char writer, int index) {
  std::string message = std::string("writer ") + writer + " record " + std::to_string(index);
  if (index % LONG_RECORD_EVERY == 0) message += " " + std::string(LONG_RECORD_PADDING, 'x');
  return message;
}

// Appends the writer's records: events and errors by turns, and a state transition each tenth.
void write_records(char writer, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string message = message_of(writer, i);
    if (i % 2 == 0) {
      helper::log_event(message);
    } else {
      helper::log_error(message, std::string("object of ") + writer);
    }
    if (i % 10 == 0) helper::log_state_transition("Menu", "Play", "Game", i);
  }
}

bool is_timestamp(std::string_view text) {
  // 2024-05-17T09:41:27 with an optional .503118
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() != 19 && text.size() != 26) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char expected = i < 19 ? shape[i] : (i == 19 ? '.' : 'd');
    const bool ok = expected == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == expected;
    if (!ok) return false;
  }
  return true;
}

// Parses `line` as a record of this test; gives the writer and the record index, or nothing.
bool parse_record(const std::string& line, const std::string& key, const std::string& tail,
                  char& writer, int& index) {
  const std::string head = "{\"timestamp\": \"";
  if (!line.starts_with(head) || line.size() < head.size() + 19) return false;
  const std::size_t quote = line.find('"', head.size());
  if (quote == std::string::npos || !is_timestamp(line.substr(head.size(), quote - head.size()))) {
    return false;
  }
  const std::string middle = "\", \"" + key + "\": \"What happened: writer ";
  if (line.compare(quote, middle.size(), middle) != 0) return false;
  std::size_t at = quote + middle.size();
  writer = line[at];
  if ((writer != 'A' && writer != 'B') || line.compare(at + 1, 8, " record ") != 0) return false;
  at += 9;
  const std::size_t digits_end = line.find_first_not_of("0123456789", at);
  if (digits_end == std::string::npos || digits_end == at) return false;
  index = std::stoi(line.substr(at, digits_end - at));
  // What follows the index: the padding of a long record, then the closing of the record.
  const std::string rest = line.substr(digits_end);
  const std::string padding =
      index % LONG_RECORD_EVERY == 0 ? " " + std::string(LONG_RECORD_PADDING, 'x') : "";
  const std::string object =
      key == "error" ? std::string("\", \"object\": \"object of ") + writer : std::string();
  return rest == padding + object + tail;
}

struct LogCheck {
  int lines = 0;
  int bad = 0;
  std::string first_bad;
  std::map<char, std::vector<int>> indices;
  int switches = 0;  // how often the writer changes from one line to the next
};

LogCheck check_log(const fs::path& path, const std::string& key) {
  LogCheck check;
  const std::string content = test_support::read_all(path);
  EXPECT_TRUE(content.empty() || content.back() == '\n') << path << " ends inside a record";
  std::size_t start = 0;
  char previous = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    ++check.lines;
    char writer = 0;
    int index = 0;
    if (parse_record(line, key, "\"}", writer, index)) {
      if (previous != 0 && previous != writer) ++check.switches;
      previous = writer;
      check.indices[writer].push_back(index);
    } else if (++check.bad == 1) {
      check.first_bad = line.substr(0, 200);
    }
  }
  return check;
}

// The indices a writer's records in one log must have, in order.
std::vector<int> expected_indices(int count, int remainder) {
  std::vector<int> indices;
  for (int i = remainder; i < count; i += 2) indices.push_back(i);
  return indices;
}

#endif

TEST(ConcurrentLogs, TwoProcessesAppendingAtOnceLoseAndBreakNoRecord) {
#ifdef _WIN32
  // The writers are forked copies of this process, which Windows cannot make.
  GTEST_SKIP() << "the two writers are made with POSIX fork()";
#else
  const test_support::TempCwd cwd;
  fs::create_directory("logs");
  const int count = reliability::scaled(RECORDS_PER_WRITER);

  // Both writers wait for the pipe to close, so that they start together.
  std::array<int, 2> gate{};
  ASSERT_EQ(::pipe(gate.data()), 0);
  std::vector<pid_t> writers;
  for (const char writer : {'A', 'B'}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte = 0;
      while (::read(gate[0], &byte, 1) < 0) {
      }
      int status = 0;
      try {
        write_records(writer, count);
      } catch (...) {
        status = 1;
      }
      std::_Exit(status);
    }
    writers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
  }

  LogCheck events = check_log("logs/event.log", "event");
  LogCheck errors = check_log("logs/error.log", "error");
  EXPECT_EQ(events.bad, 0) << events.first_bad;
  EXPECT_EQ(errors.bad, 0) << errors.first_bad;
  for (const char writer : {'A', 'B'}) {
    EXPECT_EQ(events.indices[writer], expected_indices(count, 0)) << writer;
    EXPECT_EQ(errors.indices[writer], expected_indices(count, 1)) << writer;
  }

  // The state-transition log: whole records, one per tenth record of each writer.
  const std::vector<std::string> transitions =
      test_support::read_lines("logs/Game_Logs/game_transitions.log");
  int whole = 0;
  for (const std::string& line : transitions) {
    const std::size_t ticks = line.find(", \"ticks\": ");
    if (line.starts_with("{\"timestamp\": \"") && ticks != std::string::npos &&
        line.ends_with(", \"from\": \"Menu\", \"to\": \"Play\"}") &&
        line.find("\"type\": \"Game\"") != std::string::npos) {
      ++whole;
    }
  }
  EXPECT_EQ(whole, 2 * ((count + 9) / 10));
  EXPECT_EQ(transitions.size(), static_cast<std::size_t>(whole));

  std::cout << "[ figures  ] two writers, " << count << " records each: " << events.lines
            << " event lines, " << errors.lines << " error lines, " << transitions.size()
            << " state-transition lines; malformed " << events.bad + errors.bad
            << "; the writer changes " << events.switches << " times in the event log" << std::endl;
#endif
}

}  // namespace
