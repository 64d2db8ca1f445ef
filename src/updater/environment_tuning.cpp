/*
 * Turns two environment settings into the worker count and flush of a RunOptions. An unset or
 * unusable value gives the zip code's default instead of an error, so neither parser can fail.
 */
#include "updater/environment_tuning.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace updater {

unsigned install_workers(const char* setting) noexcept {
  const std::string_view text = setting == nullptr ? std::string_view() : setting;
  unsigned workers = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), workers);
  // Parsing stops at the first character that is no digit, so "8x" is caught by the end check;
  // "65" exceeds the limit, while "0" is valid.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      workers > MAX_INSTALL_WORKERS) {
    return zip::default_worker_count();
  }
  return workers;
}

zip::Flush install_flush(const char* setting) noexcept {
  const std::string_view text = setting == nullptr ? std::string_view() : setting;
  if (text == "none") return zip::Flush::none;
  if (text == "file-system") return zip::Flush::file_system;
  if (text == "each-file") return zip::Flush::each_file;
  return zip::durable_flush();
}

void tune_from_environment(RunOptions& options) {
  options.workers = install_workers(std::getenv(WORKERS_VARIABLE));
  options.flush = install_flush(std::getenv(FLUSH_VARIABLE));
}

}  // namespace updater
