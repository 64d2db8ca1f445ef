// SDL2 drawing collaborators for helper::draw_loading: thin, non-owning views over a game's own
// SDL renderer and SDL_ttf font, and the image a font renders (which owns its texture).
//
//   SDL_Renderer* renderer = ...;   // the game's renderer
//   TTF_Font* ttf = ...;            // the game's font
//   helper::sdl::Window window(renderer);
//   helper::sdl::Font font(ttf, renderer);
//   SDL_RenderClear(renderer);
//   helper::draw_loading(font, window, "Loading...");
//   SDL_RenderPresent(renderer);
//
// The views keep plain pointers: the SDL objects must outlive them, and destroying them stays
// the game's job. Link helper::helper_sdl (CMake) or helper_sdl (pkg-config).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "helper.hpp"

namespace helper::sdl {

// A rendered text: an SDL texture of the text and its size in pixels. An empty text renders as
// an image without a texture and of size 0 x 0, which blits as nothing.
class Image {
 public:
  Image() noexcept = default;
  // Takes ownership of `texture` (may be null for an empty image).
  Image(SDL_Texture* texture, int width, int height) noexcept;

  // The rectangle of the image's size whose centre lies at `center`; with an odd width or height
  // the extra pixel falls to the right or below the centre.
  [[nodiscard]] SDL_Rect get_rect(Center center) const noexcept;

  [[nodiscard]] SDL_Texture* texture() const noexcept { return texture_.get(); }
  [[nodiscard]] int width() const noexcept { return width_; }
  [[nodiscard]] int height() const noexcept { return height_; }

 private:
  struct TextureDeleter {
    void operator()(SDL_Texture* texture) const noexcept { SDL_DestroyTexture(texture); }
  };
  std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
  int width_ = 0;
  int height_ = 0;
};

// The window side: the SDL clock and the renderer's output, which is what the text is drawn on.
class Window {
 public:
  explicit Window(SDL_Renderer* renderer) noexcept : renderer_(renderer) {}

  // Milliseconds since SDL was initialised (SDL_GetTicks64).
  [[nodiscard]] std::uint64_t get_current_time() const noexcept;
  // The renderer's output size in pixels (SDL_GetRendererOutputSize); 0 when it cannot be read.
  [[nodiscard]] int get_width() const noexcept;
  [[nodiscard]] int get_height() const noexcept;
  // Copies the image onto the renderer at `rect` (SDL_RenderCopy). Returns 0 on success, or
  // SDL's negative error code; an image without a texture draws nothing and gives 0.
  int blit(const Image& image, const SDL_Rect& rect) const noexcept;

  [[nodiscard]] SDL_Renderer* renderer() const noexcept { return renderer_; }

 private:
  SDL_Renderer* renderer_;
};

// The font side: renders text with SDL_ttf into a texture of the renderer it will be drawn on.
class Font {
 public:
  Font(TTF_Font* font, SDL_Renderer* renderer) noexcept : font_(font), renderer_(renderer) {}

  // Renders UTF-8 `text` in `color`, fully opaque: antialiased (TTF_RenderUTF8_Blended, whose
  // glyph edges are blended onto what lies below) or not (TTF_RenderUTF8_Solid). Text stops at
  // an embedded NUL. Throws std::runtime_error with SDL's message when rendering fails.
  [[nodiscard]] Image render(std::string_view text, bool antialias, Color color) const;

 private:
  TTF_Font* font_;
  SDL_Renderer* renderer_;
};

}  // namespace helper::sdl
