/*
 * Talks to the console through CONIN$ and CONOUT$, so redirected standard streams do not matter;
 * the saved input mode is put back before the input handle is closed.
 */
#include <io.h>
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/terminal.hpp"

namespace platform {

bool is_terminal(std::FILE* stream) noexcept {
  return _isatty(_fileno(stream)) != 0;
}

std::optional<std::string> read_password_from_terminal(std::string_view prompt) {
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return std::nullopt;
  HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  // If the mode cannot be read, it is neither changed nor restored, and the line is still read.
  const bool echo_off = GetConsoleMode(input, &mode) != 0;
  if (echo_off) SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  if (output != INVALID_HANDLE_VALUE) {
    const std::wstring wide = to_fs_path(prompt).wstring();
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  }
  std::wstring line;
  wchar_t c = 0;
  DWORD got = 0;
  bool got_line = false;
  while (ReadConsoleW(input, &c, 1, &got, nullptr) && got == 1) {
    if (c == L'\n') {
      got_line = true;
      break;
    }
    // Enter arrives as "\r\n": the '\r' is dropped here and the '\n' ends the loop.
    if (c != L'\r') line.push_back(c);
  }
  if (echo_off) SetConsoleMode(input, mode);
  if (output != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    // With echo off, Enter's line break is not shown, so it is written here to keep later output
    // off the prompt's line.
    WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
    CloseHandle(output);
  }
  CloseHandle(input);
  if (!got_line && line.empty()) return std::nullopt;
  return to_utf8(std::filesystem::path(line));
}

}  // namespace platform
