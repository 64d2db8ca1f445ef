// Reading log records back: every line must start with a well-formed local timestamp, which is
// then cut off so that the rest of the record can be compared exactly.
#pragma once

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_cwd.hpp"

namespace test_support {

// The record lines of a log file without their timestamp member and line end, as
// `"event": "..."}`. A line without a leading timestamp, or without the platform's line end (CR
// LF on Windows, LF elsewhere), is kept whole behind "NO TIMESTAMP: " so that comparisons fail.
// No lines when the file is missing.
inline std::vector<std::string> record_bodies(const std::filesystem::path& log_file) {
#ifdef _WIN32
  static const std::regex with_timestamp(
      R"(^\{"timestamp": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?", (.*)\r$)");
#else
  static const std::regex with_timestamp(
      R"(^\{"timestamp": "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?", (.*)$)");
#endif
  std::vector<std::string> bodies;
  for (const std::string& line : read_lines(log_file)) {
    std::smatch match;
    if (std::regex_match(line, match, with_timestamp)) {
      bodies.push_back(match[2].str());
    } else {
      bodies.push_back("NO TIMESTAMP: " + line);
    }
  }
  return bodies;
}

// The bodies of the event log and the error log under the working directory.
inline std::vector<std::string> event_bodies() {
  return record_bodies("logs/event.log");
}
inline std::vector<std::string> error_bodies() {
  return record_bodies("logs/error.log");
}

// Printable ASCII text as it reads inside a JSON string of a record: quotation marks and
// backslashes (the separator of Windows paths) escaped.
inline std::string json_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The expected body of an event-log or error-log record with this message and no object; the
// message must be printable ASCII.
inline std::string event_body(const std::string& message) {
  return R"("event": "What happened: )" + json_text(message) + R"("})";
}
inline std::string error_body(const std::string& message) {
  return R"("error": "What happened: )" + json_text(message) + R"("})";
}

}  // namespace test_support
