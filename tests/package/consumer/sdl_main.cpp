// A game-side program that draws the loading text through the installed SDL2 adapter, into an
// in-memory surface so that no display is needed.
#include <SDL.h>
#include <SDL_ttf.h>

#include <iostream>

#include "helper.hpp"
#include "helper_sdl.hpp"

// Each setup step runs only if the one before it gave a non-null result, so the single check on
// the font covers surface, renderer and font, and all three share exit code 4.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (TTF_Init() != 0) return 3;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 200, 100, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  TTF_Font* ttf = renderer ? TTF_OpenFont(argv[1], 24) : nullptr;
  if (ttf == nullptr) return 4;

  helper::sdl::Window window(renderer);
  helper::sdl::Font font(ttf, renderer);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  helper::draw_loading(font, window, "Loading...");
  SDL_RenderPresent(renderer);

  SDL_LockSurface(surface);
  int lit = 0;
  const auto* pixels = static_cast<const Uint32*>(surface->pixels);
  // The pitch is in bytes, so a pitch of 800 gives 100 * 800 / 4 = 20000 pixels. The mask drops
  // alpha, which the opaque black clear sets everywhere.
  for (int i = 0; i < surface->h * surface->pitch / 4; ++i) lit += (pixels[i] & 0xFFFFFFu) != 0;
  SDL_UnlockSurface(surface);
  std::cout << "size=" << window.get_width() << "x" << window.get_height()
            << " lit=" << (lit > 0 ? "yes" : "no") << '\n';

  // The renderer goes before the surface it draws into.
  TTF_CloseFont(ttf);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
  TTF_Quit();
  SDL_Quit();
  return 0;
}
