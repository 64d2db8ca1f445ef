// Command line of the sample game.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tarnwick {

struct Options {
  double seconds = 5.0;  // how long the loading screen stays before the game moves on and exits
  bool show_version = false;
  bool show_help = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

inline constexpr const char* USAGE =
    "usage: tarnwick [--seconds N] [--version] [--help]\n"
    "  --seconds N   show the loading screen for N seconds (default 5; also TARNWICK_SECONDS)\n";

// Parses the arguments after the program name. `env_seconds` is the value of TARNWICK_SECONDS,
// or null; an explicit --seconds wins over it.
ParsedOptions parse_options(std::span<const char* const> args, const char* env_seconds);

}  // namespace tarnwick
