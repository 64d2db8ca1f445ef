// Log records: local timestamp, one-line JSON text and the single-write append.
#include "helper/log_record.hpp"

#include <cstdio>
#include <ctime>
#include <type_traits>

#include "helper/text.hpp"

namespace helper::log {
namespace {

// Appends `value` with at least `width` digits, zero-padded.
void append_number(std::string& out, long long value, int width) {
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  out.append(buffer, static_cast<std::size_t>(length));
}

void append_value(std::string& out, const Member& member) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          out += text::json_string(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(value);
        } else {
          out += "null";
        }
      },
      member.value);
}

}  // namespace

std::string local_timestamp(std::chrono::system_clock::time_point when) {
  using std::chrono::duration_cast;
  using std::chrono::floor;
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const auto whole_seconds = floor<seconds>(when);
  const auto micros =
      duration_cast<microseconds>(floor<microseconds>(when) - whole_seconds).count();
  const std::tm local =
      platform::local_time(static_cast<std::time_t>(whole_seconds.time_since_epoch().count()));

  std::string out;
  out.reserve(26);
  append_number(out, local.tm_year + 1900LL, 4);
  out += '-';
  append_number(out, local.tm_mon + 1, 2);
  out += '-';
  append_number(out, local.tm_mday, 2);
  out += 'T';
  append_number(out, local.tm_hour, 2);
  out += ':';
  append_number(out, local.tm_min, 2);
  out += ':';
  append_number(out, local.tm_sec > 59 ? 59 : local.tm_sec, 2);
  if (micros != 0) {
    out += '.';
    append_number(out, micros, 6);
  }
  return out;
}

std::string record_line(std::initializer_list<Member> members, platform::Os os) {
  std::string line = "{";
  bool first = true;
  for (const Member& member : members) {
    if (!first) line += ", ";
    first = false;
    line += text::json_string(member.key);
    line += ": ";
    append_value(line, member);
  }
  line += '}';
  line += platform::line_end(os);
  return line;
}

void append_line(std::string_view path, std::string_view line) {
  platform::append_to_file(path, line);
}

}  // namespace helper::log
