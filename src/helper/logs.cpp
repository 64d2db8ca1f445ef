// The event log and the error log.
#include <chrono>
#include <optional>
#include <string>

#include "helper.hpp"
#include "helper/log_record.hpp"
#include "platform/platform.hpp"

namespace helper {
namespace {

constexpr std::string_view MESSAGE_PREFIX = "What happened: ";

void append_message(std::string_view path, std::string_view key, std::string_view message,
                    std::optional<std::string_view> object) {
  // The clock is read before anything else, so the record carries the moment of the call.
  const log::TimestampText timestamp =
      log::format_local_timestamp(std::chrono::system_clock::now());
  std::string text;
  text.reserve(MESSAGE_PREFIX.size() + message.size());
  text.append(MESSAGE_PREFIX).append(message);
  const std::string line =
      object ? log::record_line({{"timestamp", timestamp.view()}, {key, text}, {"object", *object}})
             : log::record_line({{"timestamp", timestamp.view()}, {key, text}});
  log::append_line(path, line);
}

}  // namespace

void log_event(std::string_view event, std::optional<std::string_view> object) {
  append_message(platform::join_path(LOG_DIRECTORY, EVENT_LOG_NAME, platform::Os::posix), "event",
                 event, object);
}

void log_error(std::string_view error, std::optional<std::string_view> object) {
  append_message(platform::join_path(LOG_DIRECTORY, ERROR_LOG_NAME, platform::Os::posix), "error",
                 error, object);
}

}  // namespace helper
