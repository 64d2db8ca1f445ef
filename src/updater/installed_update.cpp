#include "updater/installed_update.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/platform.hpp"
#include "updater/contract.hpp"
#include "updater/update_signature.hpp"

namespace updater {

namespace {

// The record's text: the number alone, as the helper library writes a whole-number value, and
// as an editor may leave it, with spaces or a line end around it.
std::optional<std::uint64_t> parse_record(std::string_view text) {
  constexpr std::string_view SPACE = " \t\r\n";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(SPACE) + 1 - first);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::string update_timestamp_path(std::string_view root_dir) {
  return platform::join_path(platform::join_path(root_dir, MARKER_DIRECTORY),
                             UPDATE_TIMESTAMP_NAME);
}

std::string working_directory_timestamp_path() {
  return platform::join_path(MARKER_DIRECTORY, UPDATE_TIMESTAMP_NAME);
}

// A record that cannot be read or holds no number fails the run, nothing installed: taken for no
// record, it would let every signed update in, the oldest too. The error line names the file, for
// whoever looks after the install to see and mend.
std::optional<std::uint64_t> read_update_timestamp(const std::filesystem::path& file,
                                                   const std::string& name) {
  std::error_code error;
  // Also where a file stands in place of the directory.
  if (std::filesystem::status(file, error).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  std::string text;
  try {
    if (error) throw std::system_error(error);
    text = platform::read_file_or_throw(file);
  } catch (const std::system_error& failure) {
    throw std::runtime_error(name + ": " + failure.code().message());
  }
  const std::optional<std::uint64_t> timestamp = parse_record(text);
  if (!timestamp) throw std::runtime_error(name + ": holds no update timestamp");
  return timestamp;
}

std::optional<std::uint64_t> read_installed_timestamp(std::string_view root_dir) {
  const std::string record = update_timestamp_path(root_dir);
  const std::string earlier = working_directory_timestamp_path();
  const std::optional<std::uint64_t> installed =
      read_update_timestamp(platform::to_fs_path(record), record);
  std::error_code error;
  // Started from the install root, both name one file, read once and named as the root's.
  if (std::filesystem::equivalent(platform::to_fs_path(record), platform::to_fs_path(earlier),
                                  error)) {
    return installed;
  }
  // An empty optional orders below every value.
  return std::max(installed, read_update_timestamp(platform::to_fs_path(earlier), earlier));
}

std::optional<std::string> rollback_refusal(std::optional<std::uint64_t> signed_at,
                                            std::optional<std::uint64_t> installed) {
  if (!signed_at) return std::string(NO_TIMESTAMP);
  if (!installed) return std::nullopt;
  if (*signed_at < *installed) {
    return "older than the installed update (timestamp " + std::to_string(*signed_at) + " < " +
           std::to_string(*installed) + ")";
  }
  return std::nullopt;
}

std::optional<std::uint64_t> check_no_rollback(std::optional<std::uint64_t> signed_at,
                                               std::optional<std::uint64_t> installed,
                                               const std::string& signature_file) {
  if (std::optional<std::string> refusal = rollback_refusal(signed_at, installed)) {
    throw SignatureFailure(signature_file, std::move(*refusal));
  }
  if (signed_at == installed) return std::nullopt;
  return signed_at;
}

void record_update_timestamp(std::string_view root_dir, std::uint64_t timestamp) {
  platform::replace_file_or_throw(platform::to_fs_path(update_timestamp_path(root_dir)),
                                  std::to_string(timestamp));
}

}  // namespace updater
