// Log records: local timestamp, one-line JSON text and the single-write append.
//
// A record is built into one string sized up front, with the timestamp formed on the stack:
// every log call pays for an open, a write and a close, and the text around them should cost
// little beside those.
#include "helper/log_record.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "helper/text.hpp"

namespace helper::log {
namespace {

// A small TimestampText writer: `value` with at least `width` digits, zero-padded as printf's
// "%0*lld" pads it.
class TimestampWriter {
 public:
  explicit TimestampWriter(TimestampText& text) noexcept : text_(text) {}

  void number(long long value, int width) noexcept {
    long long limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value < 0 || value >= limit) {
      // A year outside 0 to 9999; the buffer has room for any year a std::tm holds.
      char* at = text_.chars.data() + text_.size;
      const int length = std::snprintf(at, text_.chars.size() - text_.size, "%0*lld", width, value);
      text_.size += static_cast<std::size_t>(length);
      return;
    }
    for (int i = width - 1; i >= 0; --i) {
      text_.chars[text_.size + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    text_.size += static_cast<std::size_t>(width);
  }

  void put(char c) noexcept { text_.chars[text_.size++] = c; }

 private:
  TimestampText& text_;
};

// The length of the member's value in the common case (text needing no escapes).
std::size_t value_size_hint(const Member& member) noexcept {
  if (const auto* text = std::get_if<std::string_view>(&member.value)) return text->size() + 2;
  return 20;
}

void append_value(std::string& out, const Member& member) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          text::append_json_string(out, value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          char digits[24];
          const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
          out.append(digits, end.ptr);
        } else {
          out += "null";
        }
      },
      member.value);
}

}  // namespace

TimestampText format_local_timestamp(std::chrono::system_clock::time_point when) {
  using std::chrono::duration_cast;
  using std::chrono::floor;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto whole_seconds = floor<seconds>(when);
  const auto micros =
      duration_cast<microseconds>(floor<microseconds>(when) - whole_seconds).count();
  const std::tm local =
      platform::local_time(static_cast<std::time_t>(whole_seconds.time_since_epoch().count()));

  TimestampText text;
  TimestampWriter out(text);
  out.number(local.tm_year + 1900LL, 4);
  out.put('-');
  out.number(local.tm_mon + 1, 2);
  out.put('-');
  out.number(local.tm_mday, 2);
  out.put('T');
  out.number(local.tm_hour, 2);
  out.put(':');
  out.number(local.tm_min, 2);
  out.put(':');
  out.number(local.tm_sec > 59 ? 59 : local.tm_sec, 2);
  if (micros != 0) {
    out.put('.');
    out.number(micros, 6);
  }
  return text;
}

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  return std::string(format_local_timestamp(when).view());
}

std::string record_line(std::initializer_list<Member> members, platform::Os os) {
  std::size_t size = 2 + platform::line_end(os).size();
  for (const Member& member : members) size += member.key.size() + 6 + value_size_hint(member);
  std::string line;
  line.reserve(size);
  line += '{';
  bool first = true;
  for (const Member& member : members) {
    if (!first) line += ", ";
    first = false;
    text::append_json_string(line, member.key);
    line += ": ";
    append_value(line, member);
  }
  line += '}';
  line += platform::line_end(os);
  return line;
}

namespace {

// The log files this process has appended to, by the path its callers name them with. Only the
// first record of a process to a file looks at the file's end for a line that a power cut left
// unfinished: after that the file ends with this process's whole record, or another writer's.
// Looking costs two more system calls, which on every record took log_event from 0.89 to 0.52
// of a bare append (bench/log_speed.py); this set is the one state the logs keep.
class AppendedLogs {
 public:
  bool contains(std::string_view path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return paths_.find(path) != paths_.end();
  }
  void add(std::string_view path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    paths_.emplace(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

// Never destroyed: a record logged from a static object's destructor at exit still finds it.
AppendedLogs& appended_logs() {
  static auto* const logs = new AppendedLogs;
  return *logs;
}

}  // namespace

void append_line(std::string_view path, std::string_view line) {
  AppendedLogs& appended = appended_logs();
  if (appended.contains(path)) {
    platform::append_to_file_or_throw(platform::to_fs_path(path), line);
    return;
  }
  platform::append_to_file_or_throw(platform::to_fs_path(path), line,
                                    platform::LineStart::own_line);
  appended.add(path);
}

}  // namespace helper::log
