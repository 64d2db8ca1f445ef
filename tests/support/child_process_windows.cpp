#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace test_support {

namespace {

// The exit code kill() gives; neither the updater nor the stand-in game ends with it.
constexpr UINT KILLED_EXIT_CODE = 0xDEAD;

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + " failed: Windows error " + std::to_string(GetLastError()));
}

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// One word of a command line, quoted so that the C runtime's parsing gives it back unchanged.
std::wstring quoted(const std::wstring& word) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quotation mark are doubled, and the mark escaped.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  // Backslashes before the closing mark are doubled.
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

bool same_name(const std::wstring& entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// The caller's environment with `added` set in it, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::wstring> entries;
  if (wchar_t* const strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(strings);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    bool replaced = false;
    for (const auto& [name, value] : added) replaced = replaced || same_name(entry, wide(name));
    if (!replaced) block += entry + L'\0';
  }
  for (const auto& [name, value] : added) block += wide(name + "=" + value) + L'\0';
  return block + L'\0';
}

// A handle the child inherits.
HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw failure("opening a standard stream or handle");
  return handle;
}

// Handles closed when the start is over: the child holds its own copies.
class Handles {
 public:
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    for (const HANDLE handle : handles_) CloseHandle(handle);
  }
  HANDLE keep(HANDLE handle) {
    handles_.push_back(handle);
    return handle;
  }

 private:
  std::vector<HANDLE> handles_;
};

}  // namespace

ChildProcess::ChildProcess(const ProcessSetup& setup) {
  Handles handles;
  const auto output = [&](const std::optional<std::filesystem::path>& file) {
    return handles.keep(file ? inheritable(file->wstring(), GENERIC_WRITE, CREATE_ALWAYS)
                             : inheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING));
  };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.keep(inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  startup.hStdOutput = output(setup.out);
  startup.hStdError = output(setup.err);

  const std::wstring program = std::filesystem::path(setup.command.at(0)).wstring();
  std::vector<std::pair<std::string, std::string>> environment = setup.environment;
  if (setup.leaked_descriptor) {
    // The program's own file: the child can tell this handle from any other by the file's
    // identity, and nothing has to be created for it.
    const HANDLE leaked = handles.keep(inheritable(program, GENERIC_READ, OPEN_EXISTING));
    environment.emplace_back("TARNWICK_TEST_LEAKED_HANDLE",
                             std::to_string(reinterpret_cast<std::uintptr_t>(leaked)));
    environment.emplace_back("TARNWICK_TEST_LEAKED_FILE", setup.command.at(0));
  }
  std::wstring command_line;
  for (const std::string& word : setup.command) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quoted(wide(word));
  }
  std::wstring block = environment_block(environment);

  PROCESS_INFORMATION started{};
  const auto start = [&] {
    return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, block.data(),
                          setup.working_directory.wstring().c_str(), &startup, &started);
  };
  // Wine now and then fails a start with ERROR_INTERNAL_ERROR before the child exists (about once
  // in a few thousand starts); nothing has run, so starting again is the same test. Any other
  // error, or a third internal one, fails the test.
  bool started_ok = start();
  for (int again = 0; !started_ok && again < 2 && GetLastError() == ERROR_INTERNAL_ERROR; ++again) {
    started_ok = start();
  }
  if (!started_ok) throw failure("starting " + setup.command.at(0));
  CloseHandle(started.hThread);
  process_ = started.hProcess;
}

ChildProcess::~ChildProcess() {
  if (!end_) {
    kill();
    wait();
  }
  CloseHandle(process_);
}

void ChildProcess::kill() {
  if (!end_) TerminateProcess(process_, KILLED_EXIT_CODE);
}

ProcessEnd ChildProcess::wait() {
  if (end_) return *end_;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) throw failure("GetExitCodeProcess");
  end_ = ProcessEnd{code == KILLED_EXIT_CODE, static_cast<int>(code)};
  return *end_;
}

}  // namespace test_support
