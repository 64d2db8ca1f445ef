// SDL2 drawing collaborators of the loading text.
#include "helper_sdl.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace helper::sdl {
namespace {

// SDL works in int coordinates; a centre beyond them is pinned to their range.
int to_coordinate(std::int64_t value) noexcept {
  constexpr std::int64_t low = std::numeric_limits<int>::min();
  constexpr std::int64_t high = std::numeric_limits<int>::max();
  // The clamp must come before the cast: 3000000000 becomes 2147483647 instead of wrapping to a
  // negative number.
  return static_cast<int>(std::clamp(value, low, high));
}

struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const noexcept { SDL_FreeSurface(surface); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

struct OutputSize {
  int width = 0;
  int height = 0;
};

// The size in pixels of what the renderer draws to, which on a high-DPI display can differ from
// the window's size. A failed query gives 0 by 0.
OutputSize output_size(SDL_Renderer* renderer) noexcept {
  OutputSize size;
  if (SDL_GetRendererOutputSize(renderer, &size.width, &size.height) != 0) return {};
  return size;
}

}  // namespace

Image::Image(SDL_Texture* texture, int width, int height) noexcept
    : texture_(texture), width_(width), height_(height) {}

// Turns a centre into the top-left corner that SDL draws from. The half is rounded down: an image
// 51 wide centred at 100 starts at 75.
SDL_Rect Image::get_rect(Center center) const noexcept {
  const std::int64_t x = center.x - width_ / 2;
  const std::int64_t y = center.y - height_ / 2;
  return SDL_Rect{to_coordinate(x), to_coordinate(y), width_, height_};
}

// Milliseconds since SDL started; the 64-bit count does not wrap after about 49 days as
// SDL_GetTicks does.
std::uint64_t Window::get_current_time() const noexcept {
  return SDL_GetTicks64();
}

int Window::get_width() const noexcept {
  return output_size(renderer_).width;
}

int Window::get_height() const noexcept {
  return output_size(renderer_).height;
}

int Window::blit(const Image& image, const SDL_Rect& rect) const noexcept {
  // An image without a texture counts as drawn: 0 is also SDL's success code.
  if (image.texture() == nullptr) return 0;
  return SDL_RenderCopy(renderer_, image.texture(), nullptr, &rect);
}

Image Font::render(std::string_view text, bool antialias, Color color) const {
  // SDL_ttf wants a NUL-terminated string and refuses an empty one ("Text has zero width").
  const std::string terminated(text.substr(0, text.find('\0')));
  if (terminated.empty()) return Image{};

  const SDL_Color sdl_color{color.red, color.green, color.blue, SDL_ALPHA_OPAQUE};
  const SurfacePtr surface(antialias ? TTF_RenderUTF8_Blended(font_, terminated.c_str(), sdl_color)
                                     : TTF_RenderUTF8_Solid(font_, terminated.c_str(), sdl_color));
  if (!surface) throw std::runtime_error(std::string("Cannot render text: ") + TTF_GetError());

  // The texture gets its own copy of the pixels, so the surface may be freed when this function
  // ends, also by the throw below.
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface.get());
  if (texture == nullptr) {
    throw std::runtime_error(std::string("Cannot create text texture: ") + SDL_GetError());
  }
  return Image{texture, surface->w, surface->h};
}

}  // namespace helper::sdl
