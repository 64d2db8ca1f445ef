// The loading text pulse, drawn through recording stand-ins for the game's window and font.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper.hpp"
#include "support/helper_printers.hpp"

namespace {

using ::testing::ElementsAre;

// ---- recording drawing collaborators --------------------------------------------------------

// What the collaborators were asked to do, in order.
struct Recording {
  std::vector<std::string> calls;
  std::string rendered_text;
  std::optional<bool> antialias;
  std::optional<helper::Color> fade_color;
  std::optional<helper::Center> rect_center;
  int blitted_image = 0;
  std::optional<helper::Center> blitted_rect;
};

struct Rect {
  int image_id;
  helper::Center center;
};

struct Image {
  Recording* recording;
  int id;
  Rect get_rect(helper::Center center) {
    recording->calls.emplace_back("get_rect");
    recording->rect_center = center;
    return {id, center};
  }
};

struct Font {
  Recording* recording;
  Image render(std::string_view text, bool antialias, helper::Color color) {
    recording->calls.emplace_back("render");
    recording->rendered_text = text;
    recording->antialias = antialias;
    recording->fade_color = color;
    return {recording, 42};
  }
};

// A window whose clock counts in `Clock` and whose size is given in `Size`.
template <class Clock, class Size = std::int64_t>
struct Window {
  Recording* recording;
  Clock time;
  Size width;
  Size height;
  Clock get_current_time() {
    recording->calls.emplace_back("get_current_time");
    return time;
  }
  Size get_width() {
    recording->calls.emplace_back("get_width");
    return width;
  }
  Size get_height() {
    recording->calls.emplace_back("get_height");
    return height;
  }
  void blit(const Image& image, const Rect& rect) {
    recording->calls.emplace_back("blit");
    // The image is the one rendered, and the rectangle the one that image gave.
    recording->blitted_image = image.id;
    EXPECT_EQ(rect.image_id, image.id);
    recording->blitted_rect = rect.center;
  }
};

// Draws one frame at the given clock value on an 800 by 600 window and gives the grey level.
template <class Clock>
int grey_at(Clock time) {
  Recording recording;
  Font font{&recording};
  Window<Clock> window{&recording, time, 800, 600};
  helper::draw_loading(font, window, "Loading...");
  return recording.fade_color ? recording.fade_color->red : -1;
}

// ---- one frame ------------------------------------------------------------------------------

TEST(DrawLoading, CallsEachOperationOnceInOrderWithItsArguments) {
  Recording recording;
  Font font{&recording};
  Window<int> window{&recording, 0, 800, 600};

  helper::draw_loading(font, window, "Loading...");

  EXPECT_THAT(recording.calls, ElementsAre("get_current_time", "render", "get_width", "get_height",
                                           "get_rect", "blit"));
  EXPECT_EQ(recording.rendered_text, "Loading...");
  EXPECT_EQ(recording.antialias, true);
  EXPECT_EQ(recording.fade_color, (helper::Color{147, 147, 147}));
  EXPECT_EQ(recording.rect_center, (helper::Center{400, 300}));
  EXPECT_EQ(recording.blitted_image, 42);
  EXPECT_EQ(recording.blitted_rect, (helper::Center{400, 300}));
}

TEST(DrawLoading, TextIsHandedToTheFontUnchanged) {
  for (const std::string_view text :
       {std::string_view(""), std::string_view(" Caf\u00e9 \n"), std::string_view("a\0b", 3)}) {
    Recording recording;
    Font font{&recording};
    Window<double> window{&recording, 0.0, 10, 10};
    helper::draw_loading(font, window, text);
    EXPECT_EQ(recording.rendered_text, text);
  }
}

// ---- the grey level -------------------------------------------------------------------------

TEST(DrawLoading, GreyFollowsTheClockAndIsTruncated) {
  // sin(0) = 0: 40 + 107.5 truncates to 147.
  EXPECT_EQ(grey_at(0), 147);
  EXPECT_EQ(grey_at(0.0), 147);
  // Just short of the top: 254.99... truncates to 254.
  EXPECT_EQ(grey_at(785), 254);
  EXPECT_EQ(grey_at(785.0), 254);
  // 250 pi ms is pi/2 rad in double precision, where the sine is exactly 1.
  EXPECT_EQ(grey_at(250.0 * std::numbers::pi), 255);
  // 750 pi ms cut to whole milliseconds lies just past the bottom.
  EXPECT_EQ(grey_at(static_cast<std::int64_t>(750.0 * std::numbers::pi)), 40);
  EXPECT_EQ(grey_at(2356), 40);
  // Whole-number clocks are divided in real arithmetic: 250 ms is 0.5 rad, not 0 rad.
  EXPECT_EQ(grey_at(250), 199);
  // The pulse is a sine, so it mirrors around zero.
  EXPECT_EQ(grey_at(-785), 40);
  EXPECT_EQ(grey_at(-2356), 254);
}

TEST(DrawLoading, NegativeAndHugeClocksStayWithinThePulse) {
  constexpr std::int64_t whole_clocks[] = {-1, -1'000'000, 1'000'000'000'000'000,
                                           std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t time : whole_clocks) {
    const int grey = grey_at(time);
    EXPECT_GE(grey, 40) << time;
    EXPECT_LE(grey, 255) << time;
  }
  constexpr double real_clocks[] = {-0.5,
                                    -1e300,
                                    1e300,
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::lowest(),
                                    std::numeric_limits<double>::denorm_min()};
  for (const double time : real_clocks) {
    const int grey = grey_at(time);
    EXPECT_GE(grey, 40) << time;
    EXPECT_LE(grey, 255) << time;
  }
}

TEST(DrawLoading, AClockThatIsNoFiniteNumberDrawsTheDarkLevel) {
  for (const double time :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(grey_at(time), 40) << time;
  }
}

// ---- the centre point -----------------------------------------------------------------------

struct CentreCase {
  std::int64_t width;
  std::int64_t height;
  helper::Center center;
};

TEST(DrawLoading, TextIsCentredOnTheFloorOfHalfTheWindowSize) {
  const CentreCase cases[] = {
      {800, 600, {400, 300}},
      {801, 601, {400, 300}},
      {1, 1, {0, 0}},
      {0, 0, {0, 0}},
      {2, 3, {1, 1}},
      {-1, -3, {-1, -2}},
      {std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::min(),
       {std::numeric_limits<std::int64_t>::max() / 2,
        std::numeric_limits<std::int64_t>::min() / 2}},
  };
  for (const CentreCase& c : cases) {
    Recording recording;
    Font font{&recording};
    Window<int> window{&recording, 0, c.width, c.height};
    helper::draw_loading(font, window, "Loading...");
    EXPECT_EQ(recording.rect_center, c.center) << c.width << " x " << c.height;
    EXPECT_EQ(recording.blitted_rect, c.center) << c.width << " x " << c.height;
  }
}

TEST(DrawLoading, WindowSizesOfNarrowerTypesAreAccepted) {
  Recording recording;
  Font font{&recording};
  Window<float, int> window{&recording, 785.0F, 801, 601};
  helper::draw_loading(font, window, "Loading...");
  EXPECT_EQ(recording.rect_center, (helper::Center{400, 300}));
}

// ---- what the collaborators must offer ------------------------------------------------------

// Declarations only: each type offers a subset of the operations that draw_loading uses.
namespace shapes {
struct Rect {};
struct Image {
  Rect get_rect(helper::Center center);
};
struct ImageWithoutGetRect {};
struct Font {
  Image render(std::string_view text, bool antialias, helper::Color color);
};
struct FontWithoutRender {};
struct FontRenderingImageWithoutGetRect {
  ImageWithoutGetRect render(std::string_view text, bool antialias, helper::Color color);
};
struct Clock {
  double get_current_time();
};
struct Width {
  std::int64_t get_width();
};
struct Height {
  std::int64_t get_height();
};
struct Blit {
  void blit(const Image& image, const Rect& rect);
  void blit(const ImageWithoutGetRect& image, const Rect& rect);
};
struct Window : Clock, Width, Height, Blit {};
struct WindowWithoutClock : Width, Height, Blit {};
struct WindowWithoutWidth : Clock, Height, Blit {};
struct WindowWithoutHeight : Clock, Width, Blit {};
struct WindowWithoutBlit : Clock, Width, Height {};
struct WindowWithTextClock : Width, Height, Blit {
  std::string get_current_time();
};
}  // namespace shapes

template <class F, class W>
concept CanDrawLoading = requires(F& font, W& window) {
  helper::draw_loading(font, window, std::string_view{});
};

static_assert(CanDrawLoading<Font, Window<int>>);
static_assert(CanDrawLoading<Font, Window<double>>);
static_assert(CanDrawLoading<shapes::Font, shapes::Window>);
static_assert(!CanDrawLoading<shapes::Font, shapes::WindowWithoutClock>);
static_assert(!CanDrawLoading<shapes::Font, shapes::WindowWithoutWidth>);
static_assert(!CanDrawLoading<shapes::Font, shapes::WindowWithoutHeight>);
static_assert(!CanDrawLoading<shapes::Font, shapes::WindowWithoutBlit>);
static_assert(!CanDrawLoading<shapes::Font, shapes::WindowWithTextClock>);
static_assert(!CanDrawLoading<shapes::FontWithoutRender, shapes::Window>);
static_assert(!CanDrawLoading<shapes::FontRenderingImageWithoutGetRect, shapes::Window>);
// The recording image cannot be blitted on a window that only takes the declared one.
static_assert(!CanDrawLoading<Font, shapes::Window>);

}  // namespace
