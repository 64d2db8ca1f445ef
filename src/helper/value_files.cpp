// Value files: one value, as text, in a file of its own, and the environment markers.
#include <exception>
#include <filesystem>
#include <string>

#include "helper.hpp"
#include "helper/text.hpp"
#include "platform/platform.hpp"

namespace helper {
namespace {

// Value files hold plain file names only; anything that would leave the value directory is
// refused as the failure of the file operation.
void check_plain_file_name(std::string_view filename, std::string_view file_path) {
  const bool has_separator = filename.find('/') != std::string_view::npos ||
                             (platform::host_os == platform::Os::windows &&
                              filename.find_first_of("\\:") != std::string_view::npos);
  if (filename.empty() || filename == "." || filename == ".." || has_separator) {
    platform::throw_path_error(std::make_error_code(std::errc::invalid_argument), file_path);
  }
}

// Whether anything stands at the path text `path`; a text that can name no file (no UTF-8, on
// Windows) names nothing there.
bool exists_at(std::string_view path) noexcept {
  try {
    return platform::exists(platform::to_fs_path(path));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void write_value_file(std::string_view value_dir, std::string_view filename, const Value& value) {
  // Another process may create the directory between the test and the creation: the event
  // tells only of a directory this call created.
  const std::filesystem::path directory = platform::to_fs_path(value_dir);
  if (!platform::exists(directory) && platform::create_directories_or_throw(directory)) {
    log_event("Directory created: " + std::string(value_dir));
  }
  const std::string file_path = platform::join_path(value_dir, filename);
  try {
    check_plain_file_name(filename, file_path);
    // Files are UTF-8 text; bytes that are no UTF-8 are refused rather than stored undecodable.
    if (!platform::is_valid_utf8(value.text())) {
      platform::throw_path_error(std::make_error_code(std::errc::illegal_byte_sequence), file_path);
    }
    platform::replace_file_or_throw(platform::to_fs_path(file_path),
                                    platform::to_text_mode(value.text()));
    log_event("Constant '" + value.text() + "' written to " + file_path);
  } catch (const std::exception& failure) {
    log_error(std::string("Error writing to file: ") + failure.what());
  }
}

std::optional<std::string> read_value_file(std::string_view value_dir, std::string_view filename) {
  const std::string file_path = platform::join_path(value_dir, filename);
  try {
    check_plain_file_name(filename, file_path);
    if (!exists_at(file_path)) {
      log_event("File " + file_path + " does not exist.");
      return std::nullopt;
    }
    const std::string content = platform::read_file_or_throw(platform::to_fs_path(file_path));
    if (!platform::is_valid_utf8(content)) {
      platform::throw_path_error(std::make_error_code(std::errc::illegal_byte_sequence), file_path);
    }
    return std::string(text::strip_whitespace(text::normalize_line_ends(content)));
  } catch (const std::exception& failure) {
    log_error(std::string("Error reading from file: ") + failure.what());
    return std::nullopt;
  }
}

void write_envar_to_file(std::string_view filename, const Value& value) {
  write_value_file(ENVIRONMENT_DIRECTORY, filename, value);
}

std::optional<std::string> read_envar_from_file(std::string_view filename) {
  return read_value_file(ENVIRONMENT_DIRECTORY, filename);
}

bool check_recently_updated() {
  return read_envar_from_file(RECENTLY_UPDATED_MARKER).has_value();
}

}  // namespace helper
