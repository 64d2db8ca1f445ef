/*
 * Turns the text of two kernel cgroup files into values by string work alone, without opening a
 * file; text that does not fit gives nullopt.
 */
#include "platform/processors.hpp"

#include <charconv>
#include <cstdint>

namespace platform {

// "150000 100000" gives 1.5; a result below 1 is a share of one processor.
std::optional<double> parse_cpu_max(std::string_view text) noexcept {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota_text = text.substr(0, space);
  const std::string_view period_text = text.substr(space + 1);
  std::uint64_t period = 0;
  const auto [period_end, period_error] =
      std::from_chars(period_text.data(), period_text.data() + period_text.size(), period);
  // The number must fill the whole field, and a zero period is refused because it is the divisor
  // below.
  if (period_error != std::errc() || period_end != period_text.data() + period_text.size() ||
      period == 0) {
    return std::nullopt;
  }
  std::uint64_t quota = 0;
  const auto [quota_end, quota_error] =
      std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
  if (quota_error != std::errc() || quota_end != quota_text.data() + quota_text.size()) {
    return std::nullopt;  // "max" among them
  }
  return static_cast<double>(quota) / static_cast<double>(period);
}

std::optional<std::string> parse_cgroup_path(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Lines of cgroup v1 hierarchies, such as "4:memory:/a", are passed over; "0::/a" gives "/a".
    if (line.starts_with("0::")) return std::string(line.substr(3));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace platform
