// Process operations of the platform layer on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"

namespace platform {

std::filesystem::path executable_path() {
  // GetModuleFileNameW truncates silently when the buffer is too small, so grow it until the
  // whole name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) throw_path_error(last_error(), "GetModuleFileNameW");
    if (length < size) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) {
      throw_path_error(std::error_code(ERROR_INSUFFICIENT_BUFFER, std::system_category()),
                       "GetModuleFileNameW");
    }
    buffer.resize(buffer.size() * 2);
  }
}

void make_executable(const std::filesystem::path&) {
  // Windows has no execute bits: a file is started by its content, not its mode.
}

void start_program(const std::filesystem::path& program,
                   const std::filesystem::path& working_directory) {
  const std::wstring application = program.native();
  // The program's own path, quoted, is the only word of its command line. CreateProcessW may
  // write into the command-line buffer, so it must be a mutable copy.
  std::wstring command_line = L"\"" + application + L"\"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                      FALSE,  // no handles are inherited
                                      CREATE_UNICODE_ENVIRONMENT,
                                      nullptr,  // the caller's environment
                                      working_directory.c_str(), &startup, &process);
  if (!started) throw_path_error(last_error(), to_utf8(program));
  // The game runs on independently: the updater keeps no handle to it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  LPWSTR* const words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) throw std::system_error(last_error(), "reading the command line");
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(std::filesystem::path(words[i])));
  ::LocalFree(words);
  return arguments;
}

std::error_code not_a_program_error() {
  return {ERROR_BAD_EXE_FORMAT, std::system_category()};
}

void pause_seconds(unsigned seconds) {
  Sleep(static_cast<DWORD>(seconds) * 1000U);
}

}  // namespace platform
