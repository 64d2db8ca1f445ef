// Where a member lands: the pure rule that turns a decoded member name into path parts under
// the root of the extraction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace zip {

// The parts of the target path of the member named `name` (UTF-8), to be joined under the
// root. Forward slashes separate parts, on Windows backslashes too. On Windows a
// leading drive letter ("C:") or UNC prefix ("//server/share") is dropped, each of : < > | " ? *
// becomes an underscore and trailing dots are cut from every part. Empty parts, "." and ".."
// are dropped, so the result never climbs out of the root; it is empty for a name that
// designates the root itself.
std::vector<std::string> member_path_parts(std::string_view name, platform::Os os);

// Whether the member named `name` is a directory: its name ends with a forward slash.
constexpr bool names_directory(std::string_view name) noexcept {
  return !name.empty() && name.back() == '/';
}

}  // namespace zip
