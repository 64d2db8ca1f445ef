// Saved constants: the game's settings, each a value file in saves/constants, the leaderboard
// opt-in test and the default volume files.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "helper.hpp"
#include "platform/platform.hpp"

namespace helper {
namespace {

constexpr std::string_view CONSTANTS_DIR = "saves/constants";
constexpr std::string_view LEADERBOARD_OPT_IN = "leaderboard_opt_in";

// Creates saves/constants with every missing level, silently; a directory that another party
// creates meanwhile is accepted.
void ensure_constants_dir() {
  const std::filesystem::path directory = platform::to_fs_path(CONSTANTS_DIR);
  if (!platform::exists(directory)) platform::create_directories_or_throw(directory);
}

struct VolumeFile {
  std::string_view filename;
  std::string_view created_event;
  std::string_view exists_event;
};

constexpr VolumeFile MUSIC_VOLUME{"music_volume",
                                  "Music volume file creation: music_volume file created",
                                  "Music volume file creation: music_volume file exists"};
constexpr VolumeFile SFX_VOLUME{"sfx_volume", "SFX volume file creation: sfx_volume file created",
                                "SFX volume file creation: sfx_volume file exists"};

// Writes the volume file when nothing stands at its path; an existing one is left untouched.
void create_volume_file(const VolumeFile& file, const Value& default_volume) {
  // The presence test names the file with "/" on every platform, as the game's saves do.
  const std::string path = std::string(CONSTANTS_DIR) + "/" + std::string(file.filename);
  if (platform::exists(platform::to_fs_path(path))) {
    log_event(file.exists_event);
    return;
  }
  write_constant_to_file(file.filename, default_volume);
  // Also after a failed write, which has logged its own error.
  log_event(file.created_event);
}

}  // namespace

void write_constant_to_file(std::string_view filename, const Value& value) {
  write_value_file(CONSTANTS_DIR, filename, value);
}

std::optional<std::string> read_constant_from_file(std::string_view filename) {
  return read_value_file(CONSTANTS_DIR, filename);
}

bool check_leaderboard_opt() {
  return read_constant_from_file(LEADERBOARD_OPT_IN).has_value();
}

void create_volume_files(const Value& default_volume) {
  if (!default_volume.is_number()) {
    throw std::invalid_argument("create_volume_files: the default volume must be a number, not '" +
                                default_volume.text() + "'");
  }
  ensure_constants_dir();
  create_volume_file(MUSIC_VOLUME, default_volume);
  create_volume_file(SFX_VOLUME, default_volume);
}

}  // namespace helper
