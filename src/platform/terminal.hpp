// The console a program was started from: whether a stream goes to it, and a password typed there
// without echo. Tools only (update-pack); the updater prints nothing.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `stream` (stdout or stderr) writes to a terminal.
bool is_terminal(std::FILE* stream) noexcept;

// Shows `prompt` on the terminal and reads one line typed there with echo off (the controlling
// terminal on POSIX, the console on Windows), without its line end. Nothing where there is no
// terminal to ask.
std::optional<std::string> read_password_from_terminal(std::string_view prompt);

}  // namespace platform
