// Fixed lookup tables of the game: asset paths, colours and audio folders by short name.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "helper.hpp"
#include "helper/text.hpp"

namespace helper {
namespace {

struct PathRow {
  std::string_view key;
  std::string_view path;
};

struct ColorRow {
  std::string_view name;
  Color color;
};

// The stated size must follow the rows: too small fails to compile, too large leaves rows with an
// empty key, which an empty name would match.
constexpr std::array<PathRow, 8> ASSETS{{
    {"title", "assets/images/main/title.png"},
    {"default_font", "assets/font/OpenSansPX.ttf"},
    {"splashpt1", "assets/images/main/splashpt1.png"},
    {"splashpt2", "assets/images/main/splashpt2.png"},
    {"linux_icon", "assets/images/build/linux.png"},
    {"windows_icon", "assets/images/build/windows.ico"},
    {"multiplierupgrade", "assets/images/main/multiplierupgrade.png"},
    {"clock", "assets/images/main/clock.png"},
}};

constexpr std::array<ColorRow, 6> COLORS{{
    {"red", {255, 0, 0}},
    {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}},
    {"purple", {128, 0, 128}},
    {"black", {0, 0, 0}},
    {"white", {255, 255, 255}},
}};

// Equal to no row of COLORS, so this grey tells a caller that the name was not found.
constexpr Color FALLBACK_COLOR{128, 128, 128};

// Keys must be lower case, because audio_path lowers the requested type before searching.
constexpr std::array<PathRow, 2> AUDIO_FOLDERS{{
    {"music", "assets/sounds/music"},
    {"sfx", "assets/sounds/sfx"},
}};

// Compares keys exactly, case included, and logs nothing on a miss, leaving that to the caller.
template <std::size_t N>
std::optional<std::string_view> find_path(const std::array<PathRow, N>& table,
                                          std::string_view key) {
  for (const PathRow& row : table) {
    if (row.key == key) return row.path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> asset(std::string_view asset) {
  return find_path(ASSETS, asset);
}

// "red" gives 255, 0, 0, but "Red" logs an error and gets the fallback.
Color get_colors(std::string_view color) {
  for (const ColorRow& row : COLORS) {
    if (row.name == color) return row.color;
  }
  // The name asked for is deliberately not recorded.
  log_error("Can't find color!");
  return FALLBACK_COLOR;
}

std::optional<std::string_view> audio_path(std::string_view type) {
  // "SFX" finds assets/sounds/sfx; the result views the table's literal, not the lowered key, so
  // it stays valid after the call.
  const std::optional<std::string_view> folder = find_path(AUDIO_FOLDERS, text::lower_case(type));
  if (!folder) log_error("Can't find audio path!");
  return folder;
}

}  // namespace helper
