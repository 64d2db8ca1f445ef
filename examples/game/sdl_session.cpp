// The game's SDL objects.
#include "sdl_session.hpp"

#include <stdexcept>

namespace tarnwick {
namespace {

// Copies SDL's error text into the exception at once, before the clean-up calls can change it.
// SDL_ttf reports through the same text.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + SDL_GetError());
}

}  // namespace

SdlSession::SdlSession(const std::string& title, int width, int height,
                       const std::string& font_path, int font_size) {
  // A constructor that throws runs no destructor, so a partly built session cleans up here.
  try {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) fail("Cannot start SDL video");
    // Set only after success, so that clean-up quits just the subsystems that started.
    sdl_started_ = true;
    if (TTF_Init() != 0) fail("Cannot start SDL_ttf");
    ttf_started_ = true;
    window_.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   width, height, SDL_WINDOW_SHOWN));
    if (!window_) fail("Cannot create the window");
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) fail("Cannot create a renderer");
    font_.reset(TTF_OpenFont(font_path.c_str(), font_size));
    if (!font_) fail("Cannot open the font " + font_path);
  } catch (...) {
    // Members would otherwise be destroyed only after this handler, when the subsystems are
    // already shut down. Resetting a pointer that was never filled does nothing.
    font_.reset();
    renderer_.reset();
    window_.reset();
    if (ttf_started_) TTF_Quit();
    if (sdl_started_) SDL_Quit();
    throw;
  }
}

// The resets are explicit because members outlive the destructor's body: without them the font
// would be closed after TTF_Quit and the window destroyed after SDL_Quit.
SdlSession::~SdlSession() {
  font_.reset();
  renderer_.reset();
  window_.reset();
  if (ttf_started_) TTF_Quit();
  if (sdl_started_) SDL_Quit();
}

std::string SdlSession::renderer_name() const {
  SDL_RendererInfo info{};
  // A failed query gives a placeholder, not an exception; the null check matters because
  // std::string cannot be built from null.
  if (SDL_GetRendererInfo(renderer_.get(), &info) != 0 || info.name == nullptr) return "unknown";
  return info.name;
}

}  // namespace tarnwick
