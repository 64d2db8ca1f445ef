#include "pack/name_rules.hpp"

#include <string>
#include <vector>

#include "platform/path_rules.hpp"
#include "zip/member_path.hpp"

namespace pack {

namespace {

// The longest name Linux file systems take, in bytes.
constexpr std::size_t MAX_NAME_BYTES = 255;
// Characters that Windows cannot hold in a name (the updater there writes '_' for them, and takes
// a backslash for a separator).
constexpr std::string_view WINDOWS_RESERVED = "\\:<>|\"?*";

}  // namespace

std::optional<std::string> name_fault(std::string_view part) {
  if (!platform::is_valid_utf8(part)) return "is not valid UTF-8";
  if (part.size() > MAX_NAME_BYTES) return "is longer than 255 bytes, too long for Linux";
  for (const char c : part) {
    if (WINDOWS_RESERVED.find(c) != std::string_view::npos) {
      if (c == '\\') return "holds a backslash, which Windows takes for a folder separator";
      return "holds '" + std::string(1, c) + "', which no Windows name can hold";
    }
  }
  if (const auto fault = zip::windows_name_fault(part)) {
    return *fault == std::errc::invalid_argument
               ? "holds a control character, which no Windows name can hold"
               : "is longer than 255 characters, too long for Windows";
  }
  if (part.ends_with('.') || part.ends_with(' ')) {
    return "ends with a dot or a space, which Windows cuts off";
  }
  if (zip::is_device_name(part)) return "is a device name on Windows (CON, NUL, COM1, ...)";
  return std::nullopt;
}

}  // namespace pack
