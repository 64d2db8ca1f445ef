#include "updater/run_log.hpp"

#include <cstdio>
#include <string>

#include "helper.hpp"
#include "helper/text.hpp"

namespace updater {

namespace {

// Reports a record that could not be appended, quoted as: kind "message".
void report_unlogged_record(std::string_view kind, std::string_view message,
                            const std::exception& failure) noexcept {
  try {
    report_unlogged(unlogged_record(kind, message), failure);
  } catch (...) {
    // Out of memory while reporting a failed log line: nothing more can be told.
  }
}

}  // namespace

void report_unlogged(std::string_view what, const std::exception& failure) noexcept {
  try {
    std::string line = unlogged_line(what, failure.what());
    line += '\n';
    // One write, so the line is not interleaved with the game's output on a shared stream.
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // Out of memory while reporting a failed log line: nothing more can be told.
  }
}

std::string unlogged_line(std::string_view what, std::string_view why) {
  std::string line = "could not log ";
  line += helper::text::on_one_line(what);
  line += ": ";
  line += helper::text::on_one_line(why);
  return line;
}

std::string unlogged_record(std::string_view kind, std::string_view message) {
  std::string record(kind);
  record += " \"";
  record += message;
  record += '"';
  return record;
}

void note_event(std::string_view message) noexcept {
  try {
    helper::log_event(message);
  } catch (const std::exception& failure) {
    report_unlogged_record("event", message, failure);
  }
}

void note_error(std::string_view message) noexcept {
  try {
    helper::log_error(message);
  } catch (const std::exception& failure) {
    report_unlogged_record("error", message, failure);
  }
}

}  // namespace updater
