// The state-transition log: one JSON record per change of state, in a log of its own for each
// state type.
#include "helper/state_log.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "helper.hpp"
#include "helper/log_record.hpp"
#include "helper/text.hpp"
#include "platform/platform.hpp"

namespace helper {
namespace state_log {

// For state_type "Game", a sub_dir of "run1" gives "logs/run1/Game_Logs"; with no sub_dir, or an
// empty one, the result is "logs/Game_Logs".
std::string type_log_directory(std::string_view state_type,
                               std::optional<std::string_view> sub_dir) {
  std::string directory = "logs/";
  // The test for an empty text keeps "logs//" out of the path.
  if (sub_dir && !sub_dir->empty()) {
    directory += *sub_dir;
    directory += '/';
  }
  directory += state_type;
  directory += "_Logs";
  return directory;
}

// On POSIX, "Game" without a sub_dir gives "logs/Game_Logs/game_transitions.log". Lower-casing can
// throw, for instance std::length_error for an overlong state_type.
std::string transition_log_path(std::string_view state_type,
                                std::optional<std::string_view> sub_dir, platform::Os os) {
  // Only the file name is lower-cased; the directory keeps the caller's case.
  const std::string filename = text::lower_case(state_type) + "_transitions.log";
  return platform::join_path(type_log_directory(state_type, sub_dir), filename, os);
}

}  // namespace state_log

void log_state_transition(std::string_view from_state, std::string_view to_state,
                          std::string_view state_type, std::optional<std::int64_t> ticks,
                          std::optional<std::string_view> sub_dir) {
  const log::TimestampText timestamp =
      log::format_local_timestamp(std::chrono::system_clock::now());
  using TicksValue = decltype(log::Member::value);
  // Without ticks the member is still written, as a null, so each record has the same five
  // members. Both branches are wrapped in TicksValue because a conditional expression needs one
  // common type.
  const std::string line = log::record_line({
      {"timestamp", timestamp.view()},
      {"type", state_type},
      {"ticks", ticks ? TicksValue(*ticks) : TicksValue(nullptr)},
      {"from", from_state},
      {"to", to_state},
  });
  // The directory has to stand before the line is appended. This is done on each call, and a
  // failure here leaves through the exception with nothing logged.
  platform::create_directories_or_throw(
      platform::to_fs_path(state_log::type_log_directory(state_type, sub_dir)));
  log::append_line(state_log::transition_log_path(state_type, sub_dir), line);
}

}  // namespace helper
