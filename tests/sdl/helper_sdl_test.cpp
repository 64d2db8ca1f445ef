// The SDL2 drawing collaborators, drawing into a software renderer over an in-memory surface:
// no display is needed.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helper.hpp"
#include "helper_sdl.hpp"

namespace {

constexpr const char* FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Odd sizes give the canvas a single middle pixel: 201 / 2 and 101 / 2 round down to (100, 50),
// the centre the tests below count from.
constexpr int WIDTH = 201;
constexpr int HEIGHT = 101;

struct Pixel {
  std::uint8_t r, g, b;
  int x, y;
};

// A software renderer drawing on a black ARGB surface, and the test font.
class SdlCanvas : public ::testing::Test {
 protected:
  // Each step needs the one before it. A failed assertion or a skip returns at once and leaves the
  // later pointers null, which TearDown checks for, since googletest calls it in those cases too.
  void SetUp() override {
    if (!std::filesystem::exists(FONT)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // The timer subsystem is enough: a software renderer on a surface needs no video driver, and
    // so no display.
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0) << SDL_GetError();
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateSoftwareRenderer(surface_);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    font_ = TTF_OpenFont(FONT, 32);
    ASSERT_NE(font_, nullptr) << TTF_GetError();
    // Black stays the draw colour after this, so a test can call SDL_RenderClear again to get back
    // to the background that ink() leaves out.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_);
  }
  void TearDown() override {
    // Releases in reverse order: the font before SDL_ttf shuts down, and the renderer before the
    // surface it draws into.
    if (font_ != nullptr) TTF_CloseFont(font_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (surface_ != nullptr) SDL_FreeSurface(surface_);
    if (TTF_WasInit() != 0) TTF_Quit();
    SDL_Quit();
  }

  // Every pixel that is not the black background.
  std::vector<Pixel> ink() {
    // SDL may queue drawing commands; presenting carries them out, so that the surface's memory
    // holds the result before it is read.
    SDL_RenderPresent(renderer_);
    std::vector<Pixel> pixels;
    const auto* bytes = static_cast<const std::uint8_t*>(surface_->pixels);
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        std::uint32_t value = 0;
        // Rows are `pitch` bytes apart, which may be more than WIDTH * 4. With a pitch of 804,
        // pixel (2, 1) starts at byte 804 + 8 = 812.
        const std::size_t at = static_cast<std::size_t>(y * surface_->pitch + x * 4);
        std::memcpy(&value, bytes + at, sizeof value);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(value, surface_->format, &r, &g, &b);
        if (r != 0 || g != 0 || b != 0) pixels.push_back({r, g, b, x, y});
      }
    }
    return pixels;
  }

  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  TTF_Font* font_ = nullptr;
};

// Reads red alone, which stands for the whole colour as long as the text is grey. The set is
// ordered, so its last element is the brightest level.
std::set<int> levels(const std::vector<Pixel>& pixels) {
  std::set<int> found;
  for (const Pixel& p : pixels) found.insert(p.r);
  return found;
}

TEST_F(SdlCanvas, WindowReportsTheRendererOutputSizeAndAClockInMilliseconds) {
  const helper::sdl::Window window(renderer_);
  EXPECT_EQ(window.get_width(), WIDTH);
  EXPECT_EQ(window.get_height(), HEIGHT);
  const std::uint64_t before = window.get_current_time();
  SDL_Delay(20);
  // Only a lower bound is checked, because a delay may last longer than asked on a busy machine.
  EXPECT_GE(window.get_current_time() - before, 20U);
}

TEST_F(SdlCanvas, DrawLoadingDrawsCentredTextInTheGreyOfTheClock) {
  helper::sdl::Window window(renderer_);
  helper::sdl::Font font(font_, renderer_);
  // The grey depends on the moment draw_loading reads the clock, which the test can't know; the
  // two readings enclose it.
  const std::uint64_t before = window.get_current_time();
  helper::draw_loading(font, window, "Loading");
  const std::uint64_t after = window.get_current_time();

  const std::vector<Pixel> pixels = ink();
  // Guards what follows: without any ink the loop would pass without checking a pixel, and taking
  // the last level of an empty set would be undefined.
  ASSERT_GT(pixels.size(), 100U);
  for (const Pixel& p : pixels) {
    ASSERT_TRUE(p.r == p.g && p.g == p.b) << "colour at " << p.x << "," << p.y;
  }
  // Antialiased edges are darker; fully covered pixels hold the drawn grey exactly.
  const int drawn = *levels(pixels).rbegin();
  // One grey for each millisecond between the readings, both included, so a clock that ticks
  // during the drawing does not fail the test.
  std::set<int> possible;
  for (std::uint64_t t = before; t <= after; ++t) {
    possible.insert(helper::loading_grey(static_cast<double>(t)));
  }
  EXPECT_TRUE(possible.contains(drawn)) << "drawn grey " << drawn;

  int text_width = 0;
  int text_height = 0;
  ASSERT_EQ(TTF_SizeUTF8(font_, "Loading", &text_width, &text_height), 0);
  const auto [left, right] = std::minmax_element(
      pixels.begin(), pixels.end(), [](const Pixel& a, const Pixel& b) { return a.x < b.x; });
  // The ink lies inside the text's box centred on (100, 50), and spans most of its width.
  EXPECT_GE(left->x, 100 - text_width / 2);
  // Adds the full width to the left edge instead of half of it to the centre, which keeps the odd
  // pixel: a width of 101 spans 50 up to, but not including, 151.
  EXPECT_LT(right->x, 100 - text_width / 2 + text_width);
  EXPECT_GT(right->x - left->x, text_width * 3 / 4);
  for (const Pixel& p : pixels) {
    ASSERT_GE(p.y, 50 - text_height / 2);
    ASSERT_LT(p.y, 50 - text_height / 2 + text_height);
  }
}

TEST_F(SdlCanvas, AntialiasingSmoothsEdgesAndSolidRenderingDoesNot) {
  const helper::sdl::Window window(renderer_);
  const helper::sdl::Font font(font_, renderer_);
  const helper::Color grey{200, 200, 200};
  {
    const helper::sdl::Image image = font.render("Loading", false, grey);
    EXPECT_EQ(window.blit(image, image.get_rect({100, 50})), 0);
    // Without antialiasing a pixel is either fully drawn or untouched, so 200 is the only level
    // found.
    EXPECT_EQ(levels(ink()), std::set<int>{200});
  }
  // Wipes the solid text, whose pixels would otherwise mix with the smooth ones at the same place.
  SDL_RenderClear(renderer_);
  {
    const helper::sdl::Image image = font.render("Loading", true, grey);
    EXPECT_EQ(window.blit(image, image.get_rect({100, 50})), 0);
    const std::set<int> smooth = levels(ink());
    // Edge pixels blend the grey with the black behind them into levels below 200, while fully
    // covered ones keep exactly 200, the maximum checked next.
    EXPECT_GT(smooth.size(), 3U);
    EXPECT_EQ(*smooth.rbegin(), 200);
  }
}

TEST_F(SdlCanvas, EmptyTextRendersAnEmptyImageThatDrawsNothing) {
  helper::sdl::Window window(renderer_);
  helper::sdl::Font font(font_, renderer_);
  const helper::sdl::Image image = font.render("", true, helper::Color{255, 255, 255});
  EXPECT_EQ(image.texture(), nullptr);
  EXPECT_EQ(image.width(), 0);
  EXPECT_EQ(image.height(), 0);
  helper::draw_loading(font, window, "");
  // Text after an embedded NUL is not drawn either.
  helper::draw_loading(font, window, std::string_view("\0Loading", 8));
  // Checks both calls at once. The second text has an explicit length of 8, the NUL and seven
  // letters; without it the view would end at the NUL and merely repeat the empty case.
  EXPECT_TRUE(ink().empty());
}

TEST(SdlImage, RectangleIsCentredWithTheOddPixelRightAndBelow) {
  struct Case {
    int width, height;
    helper::Center center;
    SDL_Rect expected;
  };
  // Half the size, rounded down, is taken off the centre: 11 by 7 at (400, 300) starts at 400 - 5
  // = 395 and 300 - 3 = 297, the same corner as 10 by 6, so the extra pixel falls right and below.
  // Zero sizes and negative centres follow the same rule.
  const Case cases[] = {
      {10, 6, {400, 300}, {395, 297, 10, 6}}, {11, 7, {400, 300}, {395, 297, 11, 7}},
      {1, 1, {0, 0}, {0, 0, 1, 1}},           {0, 0, {5, 5}, {5, 5, 0, 0}},
      {4, 4, {-10, -10}, {-12, -12, 4, 4}},
  };
  for (const Case& c : cases) {
    // The rectangle depends on the sizes and the centre alone, so a null texture will do and the
    // test needs neither canvas nor font.
    const helper::sdl::Image image(nullptr, c.width, c.height);
    const SDL_Rect rect = image.get_rect(c.center);
    EXPECT_EQ(rect.x, c.expected.x) << c.width << "x" << c.height;
    EXPECT_EQ(rect.y, c.expected.y) << c.width << "x" << c.height;
    EXPECT_EQ(rect.w, c.expected.w);
    EXPECT_EQ(rect.h, c.expected.h);
  }
}

}  // namespace
