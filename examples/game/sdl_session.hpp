// The game's SDL objects: video and font subsystems, one window with its renderer and one font,
// created together and released in reverse order.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <string>

namespace tarnwick {

class SdlSession {
 public:
  // Throws std::runtime_error with SDL's message when any part cannot be created.
  SdlSession(const std::string& title, int width, int height, const std::string& font_path,
             int font_size);
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  ~SdlSession();

  [[nodiscard]] SDL_Renderer* renderer() const noexcept { return renderer_.get(); }
  [[nodiscard]] TTF_Font* font() const noexcept { return font_.get(); }
  // The name of the renderer SDL picked (e.g. "opengl", "software").
  [[nodiscard]] std::string renderer_name() const;

 private:
  struct WindowDeleter {
    void operator()(SDL_Window* window) const noexcept { SDL_DestroyWindow(window); }
  };
  struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const noexcept { SDL_DestroyRenderer(renderer); }
  };
  struct FontDeleter {
    void operator()(TTF_Font* font) const noexcept { TTF_CloseFont(font); }
  };

  // Members are destroyed in reverse order: font, renderer, window; the destructor then shuts
  // the subsystems down.
  bool sdl_started_ = false;
  bool ttf_started_ = false;
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
  std::unique_ptr<TTF_Font, FontDeleter> font_;
};

}  // namespace tarnwick
