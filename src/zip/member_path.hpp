// Where a member lands: the pure rule that turns a decoded member name into path parts under
// the root of the extraction.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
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

// Whether Windows takes the path part `part` (UTF-8) for a DOS device, so that a file written
// there would go to the device and its data be lost: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1
// to LPT9 (also with the digits written ¹, ² or ³), in any letter case, alone or before an
// extension ("nul.txt", "Com1.log"), with any spaces before the extension or dots and spaces at
// the end ("CON .txt", "nul. "), which Windows drops.
bool is_device_name(std::string_view part) noexcept;

// The first of the parts of a member's path (from member_path_parts) that `os` takes for a
// device; none on POSIX systems, where these names are ordinary. The extraction refuses a
// member that has one.
std::optional<std::string_view> device_name_part(std::span<const std::string> parts,
                                                 platform::Os os) noexcept;

// Why Windows cannot name a file or directory `part` (a part from member_path_parts, in UTF-8),
// as the error it reports: a control character (U+0001 to U+001F) is "Invalid argument", and
// more than 255 UTF-16 code units (NTFS's limit) "File name too long". Nothing where Windows
// takes the name. The extraction refuses such a target on Windows before the system is asked,
// because Windows versions (and Wine) report these names differently, and some only once the
// data is written.
std::optional<std::errc> windows_name_fault(std::string_view part) noexcept;

// Whether the member named `name` is a directory: its name ends with a forward slash.
constexpr bool names_directory(std::string_view name) noexcept {
  return !name.empty() && name.back() == '/';
}

}  // namespace zip
