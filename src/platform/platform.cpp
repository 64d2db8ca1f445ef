// What the platform layer does alike on every system: path texts, failures, and the operations
// built on the standard library and on the layer's own calls.
#include "platform/platform.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

std::optional<char> settled_last_byte(const std::function<std::optional<FileTail>()>& observe,
                                      const std::function<void()>& pause) {
  constexpr int MAX_PAUSES = 5;
  std::optional<FileTail> tail = observe();
  for (int pauses = 0; pauses < MAX_PAUSES && tail && needs_line_break(tail->last_byte); ++pauses) {
    pause();
    const std::optional<FileTail> again = observe();
    const bool stood_still = again && again->size == tail->size;
    tail = again;
    if (stood_still) break;
  }
  if (!tail) return std::nullopt;
  return tail->last_byte;
}

std::filesystem::path to_fs_path(std::string_view utf8) {
  try {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  } catch (const std::filesystem::filesystem_error&) {
    // Only where paths are UTF-16 (Windows): a text that is no UTF-8 names no file there.
    throw_path_error(std::make_error_code(std::errc::illegal_byte_sequence), utf8);
  }
}

std::string to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void throw_path_error(std::error_code error, std::string_view path) {
  // The standard library reports some failures on Windows as system codes of its own.
  if (host_os == Os::windows && error.category() == std::system_category()) {
    error = from_windows_error(static_cast<unsigned long>(error.value()));
  }
  // std::system_error's what() is "<what_arg>: <error message>".
  throw std::system_error(error, std::string(path));
}

std::error_code from_windows_error(unsigned long code) noexcept {
  // The numbers of <winerror.h>, which only Windows builds can include.
  struct Row {
    unsigned long code;
    std::errc condition;
  };
  static constexpr Row ROWS[] = {
      {2, std::errc::no_such_file_or_directory},   // ERROR_FILE_NOT_FOUND
      {3, std::errc::no_such_file_or_directory},   // ERROR_PATH_NOT_FOUND
      {4, std::errc::too_many_files_open},         // ERROR_TOO_MANY_OPEN_FILES
      {5, std::errc::permission_denied},           // ERROR_ACCESS_DENIED
      {6, std::errc::bad_file_descriptor},         // ERROR_INVALID_HANDLE
      {8, std::errc::not_enough_memory},           // ERROR_NOT_ENOUGH_MEMORY
      {14, std::errc::not_enough_memory},          // ERROR_OUTOFMEMORY
      {15, std::errc::no_such_file_or_directory},  // ERROR_INVALID_DRIVE
      {17, std::errc::cross_device_link},          // ERROR_NOT_SAME_DEVICE
      {19, std::errc::read_only_file_system},      // ERROR_WRITE_PROTECT
      {32, std::errc::device_or_resource_busy},    // ERROR_SHARING_VIOLATION
      {33, std::errc::device_or_resource_busy},    // ERROR_LOCK_VIOLATION
      {39, std::errc::no_space_on_device},         // ERROR_HANDLE_DISK_FULL
      {53, std::errc::no_such_file_or_directory},  // ERROR_BAD_NETPATH
      {67, std::errc::no_such_file_or_directory},  // ERROR_BAD_NET_NAME
      {80, std::errc::file_exists},                // ERROR_FILE_EXISTS
      {87, std::errc::invalid_argument},           // ERROR_INVALID_PARAMETER
      {109, std::errc::broken_pipe},               // ERROR_BROKEN_PIPE
      {112, std::errc::no_space_on_device},        // ERROR_DISK_FULL
      {123, std::errc::invalid_argument},          // ERROR_INVALID_NAME
      {145, std::errc::directory_not_empty},       // ERROR_DIR_NOT_EMPTY
      {170, std::errc::device_or_resource_busy},   // ERROR_BUSY
      {183, std::errc::file_exists},               // ERROR_ALREADY_EXISTS
      {193, std::errc::executable_format_error},   // ERROR_BAD_EXE_FORMAT
      {206, std::errc::filename_too_long},         // ERROR_FILENAME_EXCED_RANGE
      {216, std::errc::executable_format_error},   // ERROR_EXE_MACHINE_TYPE_MISMATCH
      {267, std::errc::not_a_directory},           // ERROR_DIRECTORY
      {1314, std::errc::operation_not_permitted},  // ERROR_PRIVILEGE_NOT_HELD
  };
  for (const Row& row : ROWS) {
    if (row.code == code) return std::make_error_code(row.condition);
  }
  return {static_cast<int>(code), std::system_category()};
}

std::error_code create_directories(const std::filesystem::path& path, bool& created) {
  // The missing levels, deepest first: the parent of each must be flushed once it is made.
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path level = path; !level.empty() && !std::filesystem::exists(level, error);
       level = level.parent_path()) {
    missing.push_back(level);
    if (level == level.parent_path()) break;
  }
  created = std::filesystem::create_directories(path, error);
  if (error) return error;
  for (const std::filesystem::path& level : missing) {
    const std::filesystem::path parent = level.has_parent_path() ? level.parent_path() : ".";
    if (const std::error_code flushed = flush_entry(parent)) return flushed;
  }
  return {};
}

std::error_code flush_tree(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(extended_length_path(path), error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error) return error;
  if (std::filesystem::is_directory(status)) {
    std::vector<std::filesystem::path> names;
    if ((error = list_directory(path, names))) return error;
    for (const std::filesystem::path& name : names) {
      if ((error = flush_tree(path / name))) return error;
    }
  } else if (!std::filesystem::is_regular_file(status)) {
    // A link or a special file (a pipe, a socket) is all in its entry, made durable with its
    // directory; opening a pipe to flush it would wait for a writer.
    return {};
  }
  return flush_entry(path);
}

bool exists(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

// ---- the throwing forms -----------------------------------------------------------------------

void append_to_file_or_throw(const std::filesystem::path& path, std::string_view bytes,
                             LineStart start) {
  if (const std::error_code error = append_to_file(path, bytes, start)) {
    throw_path_error(error, to_utf8(path));
  }
}

void replace_file_or_throw(const std::filesystem::path& path, std::string_view bytes) {
  if (const std::error_code error = replace_file(path, bytes)) {
    throw_path_error(error, to_utf8(path));
  }
}

std::string read_file_or_throw(const std::filesystem::path& path) {
  std::string content;
  if (const std::error_code error = read_file(path, content)) {
    throw_path_error(error, to_utf8(path));
  }
  return content;
}

bool create_directories_or_throw(const std::filesystem::path& path) {
  bool created = false;
  if (const std::error_code error = create_directories(path, created)) {
    throw_path_error(error, to_utf8(path));
  }
  return created;
}

}  // namespace platform
