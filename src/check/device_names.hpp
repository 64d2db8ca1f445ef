// Windows' reserved device names, which no file can take in any directory.
#pragma once

#include <string_view>

namespace check {

// Whether Windows reads the path part `part` as a DOS device: CON, PRN, AUX, NUL, COM1 to COM9
// or LPT1 to LPT9, in any letter case and with any extension ("nul.txt", "Com1.tar.gz").
bool is_device_name(std::string_view part) noexcept;

}  // namespace check
