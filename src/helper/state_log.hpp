// Where the state-transition log of a state type lies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace helper::state_log {

// logs[/sub_dir]/<state_type>_Logs, with forward slashes on every platform. An empty sub_dir
// counts as none; sub_dir and state_type are taken as they are.
std::string type_log_directory(std::string_view state_type,
                               std::optional<std::string_view> sub_dir);

// The type log directory, the platform's path separator and the file name: state_type after
// the Unicode default full lower-casing, followed by "_transitions.log".
std::string transition_log_path(std::string_view state_type,
                                std::optional<std::string_view> sub_dir,
                                platform::Os os = platform::host_os);

}  // namespace helper::state_log
