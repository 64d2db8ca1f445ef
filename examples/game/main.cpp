// tarnwick, the sample game: what a real game does with the helper library at start-up.
//
// It must run with the install root as its working directory (the updater starts it so): the
// logs, the recently-updated marker and the saved constants are all found relative to it.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "helper.hpp"
#include "helper_sdl.hpp"
#include "options.hpp"
#include "sdl_session.hpp"

#ifndef TARNWICK_VERSION
#error "TARNWICK_VERSION must name the version this game is built as, e.g. 2"
#endif

namespace {

constexpr std::string_view VERSION = "v" TARNWICK_VERSION;
constexpr std::string_view STATE_TYPE = "Game";
constexpr int WINDOW_WIDTH = 800;
constexpr int WINDOW_HEIGHT = 600;
constexpr int FONT_SIZE = 40;
constexpr int DEFAULT_VOLUME = 50;
constexpr const char* FALLBACK_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string game_name() {
  return "tarnwick " + std::string(VERSION);
}

void say(std::string_view line) {
  std::cout << "tarnwick: " << line << std::endl;
}

// The game's own font when the install root ships it, else the system's DejaVu Sans.
std::string font_path() {
  const auto shipped = helper::asset("default_font");
  std::error_code ignored;
  if (shipped && std::filesystem::is_regular_file(std::string(*shipped), ignored)) {
    return std::string(*shipped);
  }
  return FALLBACK_FONT;
}

// One state change, to the game's state log and to the console.
void enter_state(std::string_view from, std::string_view to) {
  helper::log_state_transition(from, to, STATE_TYPE, static_cast<std::int64_t>(SDL_GetTicks64()));
  say(std::string(from) + " -> " + std::string(to));
}

// Volumes: created with a default on the first start, then read back like any saved setting.
void load_volumes() {
  helper::create_volume_files(DEFAULT_VOLUME);
  const auto music = helper::read_constant_from_file("music_volume");
  const auto sfx = helper::read_constant_from_file("sfx_volume");
  say("volumes: music " + music.value_or("?") + ", sfx " + sfx.value_or("?"));
}

// A fixed line of text, rendered once, drawn each frame at its centre.
struct Label {
  helper::sdl::Image image;
  helper::Center center;
};

Label make_label(const helper::sdl::Font& font, const std::string& text, std::string_view color,
                 helper::Center center) {
  return {font.render(text, true, helper::get_colors(color)), center};
}

// Polls the window's events; false once the player closes the window or presses Escape.
bool keep_running() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_QUIT) return false;
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return false;
  }
  return true;
}

// The loading screen: title at the top, the update notice at the bottom, the pulsing loading
// text in the centre, redrawn about 60 times a second for `seconds`.
void show_loading_screen(const tarnwick::SdlSession& session, bool updated, double seconds) {
  helper::sdl::Window window(session.renderer());
  helper::sdl::Font font(session.font(), session.renderer());
  const std::int64_t middle = window.get_width() / 2;
  const Label title = make_label(font, game_name(), "white", {middle, 60});
  std::optional<Label> notice;
  if (updated) {
    notice = make_label(font, "Updated to " + std::string(VERSION) + "!", "green",
                        {middle, window.get_height() - 60});
  }

  const auto duration_ms = static_cast<std::uint64_t>(seconds * 1000.0);
  const std::uint64_t start = SDL_GetTicks64();
  while (SDL_GetTicks64() - start < duration_ms && keep_running()) {
    SDL_SetRenderDrawColor(session.renderer(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(session.renderer());
    window.blit(title.image, title.image.get_rect(title.center));
    if (notice) window.blit(notice->image, notice->image.get_rect(notice->center));
    helper::draw_loading(font, window, "Loading...");
    SDL_RenderPresent(session.renderer());
    SDL_Delay(16);
  }
}

int run(const tarnwick::Options& options) {
  say(game_name() + " starting in " + std::filesystem::current_path().string());
  // log_event writes into an existing logs directory only; a fresh install has none yet.
  std::filesystem::create_directories("logs");
  helper::log_event("Game started: " + game_name());

  const bool updated = helper::check_recently_updated();
  if (updated) {
    helper::log_event("Update installed, now running " + game_name());
    say("update installed, now running " + std::string(VERSION));
  }

  const tarnwick::SdlSession session("tarnwick", WINDOW_WIDTH, WINDOW_HEIGHT, font_path(),
                                     FONT_SIZE);
  say("renderer " + session.renderer_name());
  enter_state("none", "boot");
  load_volumes();

  enter_state("boot", "loading");
  show_loading_screen(session, updated, options.seconds);
  enter_state("loading", "menu");

  helper::log_event("Game closed: " + game_name());
  say("bye");
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  const auto parsed = tarnwick::parse_options(args, std::getenv("TARNWICK_SECONDS"));
  if (!parsed.options) {
    std::cerr << "tarnwick: " << parsed.error << '\n' << tarnwick::USAGE;
    return 2;
  }
  if (parsed.options->show_help) {
    std::cout << tarnwick::USAGE;
    return EXIT_SUCCESS;
  }
  if (parsed.options->show_version) {
    std::cout << game_name() << '\n';
    return EXIT_SUCCESS;
  }
  try {
    return run(*parsed.options);
  } catch (const std::exception& failure) {
    std::cerr << "tarnwick: " << failure.what() << '\n';
    try {
      helper::log_error("Game stopped: " + std::string(failure.what()));
    } catch (const std::exception&) {
      // The error log itself is out of reach; the message above is all we can give.
    }
    return EXIT_FAILURE;
  }
}
