// Findings: what an archive's members become under the rules of Linux or of Windows, worked
// out from the central directory alone. Each is something a game team should look at before
// players get the update; none changes the verdict.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/member_paths.hpp"
#include "check/update_folder.hpp"
#include "platform/platform.hpp"
#include "zip/reader.hpp"

namespace check {

enum class FindingKind {
  no_update_folder,     // no folder with the prefix: the updater stops before writing
  other_candidate,      // a further folder with the prefix, which the updater leaves alone
  outside_folder,       // a member outside the update folder, written straight into the root
  target_differs,       // a member that lands elsewhere on Linux than on Windows
  device_name,          // a part that Windows reads as a device (CON, NUL, COM1, ...)
  control_character,    // a part holding a control character, which no Windows name can
  case_collision,       // two names that Windows, ignoring case, takes for one
  long_path,            // a target too long for the platform
  symbolic_link,        // a link member, which becomes a regular file holding its target text
  execute_bits_lost,    // stored execute bits, which Linux drops (but for the game executable)
  unreadable_member,    // encrypted or stored in an unsupported way: the updater fails on it
  replaces_protected,   // an update entry that replaces player data, the marker or the updater
  unflagged_utf8_name,  // UTF-8 bytes without the UTF-8 flag: read as code page 437
  backslash_name,       // a backslash, a separator on Windows, part of the name on Linux
  game_with_extension,  // "tarnwick.exe" and no "tarnwick": the old game starts
};

std::string_view finding_id(FindingKind kind) noexcept;

struct Finding {
  FindingKind kind;
  platform::Os os;
  std::string member;  // the member's name, or the folder's for the folder findings
  std::string text;    // what happens, in a sentence
  // The players' saves, logs or environment markers are lost where players have them.
  bool loses_player_data = false;

  // Replacing player data or the updater itself, or losing player data: to be shown loudly.
  bool loud() const noexcept {
    return kind == FindingKind::replaces_protected || loses_player_data;
  }
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Assumed for long paths when no install root is given: a typical install on Windows.
inline constexpr std::string_view TYPICAL_WINDOWS_ROOT = "C:\\Program Files\\tarnwick\\";

struct FindingContext {
  // The install root's directories now, in listing order (empty without an install root).
  std::vector<std::string> existing_directories;
  // The install root against which Windows path lengths are measured.
  std::string windows_root{TYPICAL_WINDOWS_ROOT};
};

// The update folder under `os`'s rules: the install root's candidates, then the top-level
// directories the members create, in the archive's order.
UpdateFolderChoice update_folder_under(const MemberPaths& paths, platform::Os os,
                                       const FindingContext& context);

// Every finding about the members of `paths` under `os`'s rules, in the order of the members;
// `folder` is update_folder_under(paths, os, context), where the caller has it already.
std::vector<Finding> find_findings(const MemberPaths& paths, platform::Os os,
                                   const FindingContext& context, const UpdateFolderChoice& folder);
std::vector<Finding> find_findings(const MemberPaths& paths, platform::Os os,
                                   const FindingContext& context);

// Whether the install root's top-level entry `name`, as `os` compares names, holds the players'
// data: their saves, their logs or the environment markers.
bool holds_player_data(std::string_view name, platform::Os os);

// The length of `utf8` in UTF-16 code units, as Windows counts path lengths.
std::size_t utf16_length(std::string_view utf8) noexcept;

}  // namespace check
