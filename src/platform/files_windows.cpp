// Windows implementation of the file operations of the platform layer. Paths are UTF-8 text
// turned into wide strings; files are opened with sharing so the game and the updater can
// append to the same logs at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_handle.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

bool write_all(HANDLE file, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// The size and last byte of the open file `file`; nothing when it is empty, no file on a disk,
// or cannot be read.
std::optional<FileTail> tail_of(HANDLE file) noexcept {
  LARGE_INTEGER size{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
      size.QuadPart == 0) {
    return {};
  }
  const auto offset = static_cast<ULONGLONG>(size.QuadPart) - 1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  char byte = 0;
  DWORD read = 0;
  if (!::ReadFile(file, &byte, 1, &read, &at) || read != 1) return {};
  return FileTail{offset + 1, byte};
}

// A path that Windows takes verbatim, beyond MAX_PATH and without reading "." or "..".
bool is_verbatim(const std::wstring& path) {
  return path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)");
}

// The full, extended-length form of `path` ("\\?\C:\..." or "\\?\UNC\server\share\..."), resolved
// as Windows resolves a path (separators, "." and "..", the working directory); a device ("\\.\")
// stays as it is, and so does a path that cannot be resolved.
std::wstring verbatim(const std::wstring& path) {
  if (is_verbatim(path)) return path;
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (is_verbatim(full)) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// `directory` joined with `name` by one backslash.
std::wstring joined(const std::wstring& directory, const std::wstring& name) {
  if (directory.empty() || directory.back() == L'\\') return directory + name;
  return directory + L'\\' + name;
}

// Whether something on the way to `path` is not a directory: the nearest of its ancestors that
// exists is a file.
bool file_on_the_way(const std::filesystem::path& path) {
  for (std::filesystem::path above = path.parent_path(); !above.empty() && above != path;
       above = above.parent_path()) {
    const DWORD attributes = ::GetFileAttributesW(extended_length_path(above).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (above == above.root_path()) break;
  }
  return false;
}

// Why opening `path` as a file just failed, in the words POSIX would use: Windows refuses a
// directory as "access denied" and reports a file on the way as a missing path.
std::error_code open_failure(const std::filesystem::path& path) {
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(extended_length_path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::make_error_code(std::errc::is_a_directory);
    }
  }
  if (code == ERROR_PATH_NOT_FOUND && file_on_the_way(path)) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  return from_windows_error(code);
}

// Clears the read-only attribute of `path`; gives whether it was set and is cleared now.
bool clear_read_only(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(path.c_str(), writable) != 0;
}

// Antivirus scanners and indexers open new files for a moment, which makes deleting or
// renaming them fail with a sharing violation or "access denied". Such a failure is retried
// for about 2 seconds in all, at growing intervals, before it is reported.
class Patience {
 public:
  // Whether `error` may pass once another program lets go of the file.
  static bool may_pass(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
  }
  // Waits before the next attempt; false once the time is used up.
  bool wait() noexcept {
    if (waited_ms_ >= TOTAL_MS) return false;
    ::Sleep(delay_ms_);
    waited_ms_ += delay_ms_;
    delay_ms_ = std::min(delay_ms_ * 2, MAX_DELAY_MS);
    return true;
  }

 private:
  static constexpr DWORD TOTAL_MS = 2000;
  static constexpr DWORD MAX_DELAY_MS = 200;
  DWORD delay_ms_ = 10;
  DWORD waited_ms_ = 0;
};

// Runs `attempt`, which gives a system error code (0 for success), until it succeeds, fails
// otherwise than `Patience::may_pass`, or `patience` runs out.
template <typename Attempt>
DWORD patiently(Patience& patience, Attempt attempt) {
  for (;;) {
    const DWORD error = attempt();
    if (!Patience::may_pass(error) || !patience.wait()) return error;
  }
}

// Deletes one entry: a directory, or a link to one, with RemoveDirectoryW (it must be empty);
// anything else with DeleteFileW. Gives the system's error code, 0 on success. Windows refuses
// to delete a read-only entry, which is made writable first.
DWORD delete_entry(const std::wstring& path, DWORD attributes, Patience& patience) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return patiently(patience, [&]() -> DWORD {
    const auto attempt = [&] {
      const BOOL deleted =
          directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
      return deleted ? ERROR_SUCCESS : ::GetLastError();
    };
    const DWORD error = attempt();
    return error == ERROR_ACCESS_DENIED && clear_read_only(path) ? attempt() : error;
  });
}

// The names in the directory `path` with their attributes, "." and ".." left out.
DWORD find_entries(const std::wstring& path, std::vector<std::pair<std::wstring, DWORD>>& out) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(joined(path, L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError();
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") out.emplace_back(name, found.dwFileAttributes);
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

// Deletes `path` (verbatim), whose attributes are `attributes`, with everything in it. A link
// (a reparse point) is deleted itself, never followed. The whole tree shares one `patience`.
DWORD delete_tree(const std::wstring& path, DWORD attributes, Patience& patience) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::vector<std::pair<std::wstring, DWORD>> entries;
    if (const DWORD error = find_entries(path, entries)) return error;
    for (const auto& [name, entry_attributes] : entries) {
      const DWORD error = delete_tree(joined(path, name), entry_attributes, patience);
      if (error != ERROR_SUCCESS) return error;
    }
  }
  return delete_entry(path, attributes, patience);
}

// The attributes of the entry at `path` itself, or the error; a missing entry is no error.
std::pair<DWORD, DWORD> attributes_of(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return {attributes, ERROR_SUCCESS};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return {INVALID_FILE_ATTRIBUTES, ERROR_SUCCESS};
  }
  return {INVALID_FILE_ATTRIBUTES, error};
}

std::error_code to_error(DWORD code) {
  return code == ERROR_SUCCESS ? std::error_code() : from_windows_error(code);
}

}  // namespace

std::error_code remove_entry(const std::filesystem::path& path) {
  const std::wstring name = extended_length_path(path).native();
  const auto [attributes, error] = attributes_of(name);
  if (error != ERROR_SUCCESS || attributes == INVALID_FILE_ATTRIBUTES) return to_error(error);
  Patience patience;
  return to_error(delete_entry(name, attributes, patience));
}

bool names_open_file(const std::filesystem::path& path, const FileHandle& file) noexcept {
  // No access asked, every sharing allowed: the look disturbs no other opener. A link is looked
  // at itself.
  const FileHandle named(::CreateFileW(
      extended_length_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION opened{};
  BY_HANDLE_FILE_INFORMATION found{};
  return named && ::GetFileInformationByHandle(file.native(), &opened) &&
         ::GetFileInformationByHandle(named.native(), &found) &&
         opened.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
         opened.nFileIndexHigh == found.nFileIndexHigh &&
         opened.nFileIndexLow == found.nFileIndexLow;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  // Verbatim whatever its length: what lies below may be longer, and may have names that only
  // a verbatim path reaches (trailing dots, device names).
  const std::wstring name = verbatim(path.native());
  const auto [attributes, error] = attributes_of(name);
  if (error != ERROR_SUCCESS || attributes == INVALID_FILE_ATTRIBUTES) return to_error(error);
  Patience patience;
  return to_error(delete_tree(name, attributes, patience));
}

std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path source = extended_length_path(from);
  const std::filesystem::path target = extended_length_path(to);
  Patience patience;
  return to_error(patiently(patience, [&]() -> DWORD {
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : ::GetLastError();
  }));
}

std::error_code flush_file_system(const std::filesystem::path&) {
  return std::make_error_code(std::errc::operation_not_supported);
}

std::error_code open_file_system(const std::filesystem::path&, FileHandle&) {
  return std::make_error_code(std::errc::operation_not_supported);
}

std::error_code flush_file_system(const FileHandle&) {
  return std::make_error_code(std::errc::operation_not_supported);
}

std::optional<std::filesystem::path> stored_name(const std::filesystem::path& path) {
  // The search gives the entry's long name as stored, whichever spelling found it. The parts of
  // the paths asked about hold no wildcard: Windows names cannot.
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(extended_length_path(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(search);
  return std::filesystem::path(found.cFileName);
}

std::optional<std::string> aliased_name(const std::filesystem::path& path) {
  const std::optional<std::filesystem::path> stored = stored_name(path);
  if (!stored) return std::nullopt;
  const std::filesystem::path asked = path.filename();
  if (::CompareStringOrdinal(stored->c_str(), -1, asked.c_str(), -1, TRUE) == CSTR_EQUAL) {
    return std::nullopt;
  }
  return to_utf8(*stored);
}

std::error_code flush_entry(const std::filesystem::path& path) {
  const std::filesystem::path name = extended_length_path(path);
  const auto [attributes, error] = attributes_of(name.native());
  if (error != ERROR_SUCCESS) return to_error(error);
  if (attributes == INVALID_FILE_ATTRIBUTES) return to_error(ERROR_FILE_NOT_FOUND);
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A read-only file opens for writing only once the attribute is cleared; it is put back after.
  const bool read_only = !directory && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (read_only && !::SetFileAttributesW(name.c_str(), writable)) {
    return last_error();
  }
  // Another program, or another thread creating the same directories, may hold the entry open
  // without sharing it for a moment.
  const auto open = [&name] {
    return FileHandle(::CreateFileW(name.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  FileHandle handle = open();
  for (Patience patience;
       !handle && ::GetLastError() == ERROR_SHARING_VIOLATION && patience.wait();) {
    handle = open();
  }
  DWORD result = ERROR_SUCCESS;
  if (!handle || !::FlushFileBuffers(handle.native())) result = ::GetLastError();
  if (read_only) ::SetFileAttributesW(name.c_str(), attributes);
  // FAT flushes no directory; its renames were written through already.
  if (directory && (result == ERROR_INVALID_FUNCTION || result == ERROR_ACCESS_DENIED)) {
    return {};
  }
  return to_error(result);
}

std::error_code copy_modification_time(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  // Backup semantics open a directory as well as a file.
  const auto open = [](const std::filesystem::path& path, DWORD access) {
    return FileHandle(::CreateFileW(extended_length_path(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  const FileHandle source = open(from, FILE_READ_ATTRIBUTES);
  FILETIME modified;
  if (!source || !::GetFileTime(source.native(), nullptr, nullptr, &modified)) return last_error();
  const FileHandle target = open(to, FILE_WRITE_ATTRIBUTES);
  if (!target || !::SetFileTime(target.native(), nullptr, nullptr, &modified)) {
    return last_error();
  }
  return {};
}

EntryType entry_type(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  // The search gives the reparse tag, which tells a link from other reparse points (a file
  // that a cloud service keeps remotely, say). Windows names hold no wildcard.
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(extended_length_path(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) error = to_error(code);
    return EntryType::none;
  }
  ::FindClose(search);
  const DWORD attributes = found.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(found.dwReserved0)) {
    return EntryType::link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::other;
  return EntryType::file;
}

std::error_code list_directory(const std::filesystem::path& path,
                               std::vector<std::filesystem::path>& names) {
  std::vector<std::pair<std::wstring, DWORD>> entries;
  if (const DWORD error = find_entries(verbatim(path.native()), entries)) return to_error(error);
  for (auto& entry : entries) names.emplace_back(std::move(entry.first));
  return {};
}

std::filesystem::path extended_length_path(const std::filesystem::path& path) {
  // 248: the longest name CreateDirectoryW takes, which is shorter than MAX_PATH.
  constexpr std::size_t SHORT_ENOUGH = 248;
  // Windows keeps a path's length in 16 bits of bytes: no longer path names a file, and Wine
  // wraps the length round to a shorter path (the directory above, say) instead of failing.
  constexpr std::size_t LONGEST = 32767;
  if (path.native().size() < SHORT_ENOUGH) return path;
  if (path.native().size() > LONGEST) {
    throw_path_error(std::make_error_code(std::errc::filename_too_long), to_utf8(path));
  }
  return verbatim(path.native());
}

std::error_code last_error() noexcept {
  return from_windows_error(::GetLastError());
}

std::tm local_time(std::time_t seconds) {
  // localtime_s refuses moments before 1970. The Gregorian calendar repeats every 400 years,
  // weekdays included, so such a moment is converted that many cycles later and its year set
  // back.
  constexpr std::time_t CYCLE_SECONDS = 146097LL * 24 * 60 * 60;
  constexpr std::time_t MAX_CYCLES = 1000000;  // keeps the year within an int
  std::time_t cycles = 0;
  if (seconds < 0) {
    cycles = (-(seconds + 1)) / CYCLE_SECONDS + 1;
    if (cycles > MAX_CYCLES) {
      throw std::system_error(std::make_error_code(std::errc::value_too_large), "local time");
    }
    seconds += cycles * CYCLE_SECONDS;
  }
  std::tm result{};
  if (::localtime_s(&result, &seconds) != 0) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "local time");
  }
  result.tm_year -= static_cast<int>(400 * cycles);
  return result;
}

std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes,
                               LineStart start) {
  const std::wstring system_name = extended_length_path(path).native();
  // Read access serves only to look at the last byte. Without FILE_WRITE_DATA every write goes
  // to the end of the file, whoever else appends meanwhile.
  const auto open = [&](DWORD access) {
    return FileHandle(::CreateFileW(system_name.c_str(), access | FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  const bool look = start == LineStart::own_line;
  FileHandle file = open(look ? FILE_READ_DATA : 0);
  const bool readable = look && file;
  if (!file && look && ::GetLastError() == ERROR_ACCESS_DENIED) file = open(0);
  if (!file) return open_failure(path);
  std::string after_break;
  if (readable && needs_line_break(settled_last_byte([&] { return tail_of(file.native()); },
                                                     [] { ::Sleep(2); }))) {
    bytes = after_break.append(line_end(Os::windows)).append(bytes);
  }
  if (!write_all(file.native(), bytes)) return last_error();
  return file.close();
}

std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path& target = path;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = target;
  temporary += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(stamp);

  // Renaming over a directory fails only after the temporary file was written, and with "access
  // denied"; it is refused first, in the words POSIX uses. A read-only file may not be written,
  // so it is not replaced either, which the rename alone does not ensure (Wine allows it).
  const std::filesystem::path system_target = extended_length_path(target);
  const std::filesystem::path system_temporary = extended_length_path(temporary);
  const DWORD attributes = ::GetFileAttributesW(system_target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return std::make_error_code(std::errc::permission_denied);
    }
  }
  FileHandle file(::CreateFileW(system_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return open_failure(temporary);
  std::error_code error;
  if (!write_all(file.native(), bytes)) error = last_error();
  if (!error && !::FlushFileBuffers(file.native())) error = last_error();
  const std::error_code closed = file.close();
  if (!error) error = closed;
  if (!error && !::MoveFileExW(system_temporary.c_str(), system_target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = last_error();
  }
  if (error) {
    ::DeleteFileW(system_temporary.c_str());
  }
  return error;
}

std::error_code read_file(const std::filesystem::path& path, std::string& content) {
  const FileHandle file(::CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return open_failure(path);
  content.clear();
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.native(), buffer, sizeof buffer, &got, nullptr)) return last_error();
    if (got == 0) break;
    content.append(buffer, got);
  }
  return {};
}

}  // namespace platform
