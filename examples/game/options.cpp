// Command line of the sample game.
#include "options.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tarnwick {
namespace {

// A duration in seconds: a finite, non-negative decimal number, nothing else.
std::optional<double> parse_seconds(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "5s" parses as 5 with end short of
  // the text's end and is refused; empty text fails with an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts "inf", "nan" and "-1", so the range needs a check of its own.
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  return value;
}

ParsedOptions failure(std::string message) {
  return {std::nullopt, std::move(message)};
}

}  // namespace

ParsedOptions parse_options(std::span<const char* const> args, const char* env_seconds) {
  Options options;
  // An empty variable counts as unset and leaves the default. A malformed one fails here, before
  // the arguments are read, even if --seconds or --help is given.
  if (env_seconds != nullptr && *env_seconds != '\0') {
    const auto seconds = parse_seconds(env_seconds);
    if (!seconds)
      return failure("TARNWICK_SECONDS is not a number of seconds: " + std::string(env_seconds));
    options.seconds = *seconds;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--version") {
      options.show_version = true;
    } else if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else if (arg == "--seconds") {
      if (i + 1 == args.size()) return failure("--seconds needs a value");
      // Stepping i takes the value out of the loop, so "--seconds --help" fails as a bad number
      // instead of showing help. When the option is repeated, the last value wins.
      const auto seconds = parse_seconds(args[++i]);
      if (!seconds) return failure("--seconds is not a number of seconds: " + std::string(args[i]));
      options.seconds = *seconds;
    } else {
      return failure("unknown argument: " + std::string(arg));
    }
  }
  return {options, {}};
}

}  // namespace tarnwick
