// The font collaborator of draw_loading may take its text as a std::string_view or as a
// const std::string&, as font wrappers commonly do; anything else is no font.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "helper.hpp"

namespace {

struct Rect {};

struct Image {
  Rect get_rect(helper::Center /*center*/) { return {}; }
};

struct Window {
  std::vector<std::string> calls;
  double get_current_time() { return 0.0; }
  int get_width() { return 800; }
  int get_height() { return 600; }
  void blit(Image& /*image*/, Rect /*rect*/) { calls.emplace_back("blit"); }
};

// Takes the text by const reference to std::string, so it cannot take a std::string_view.
struct StringFont {
  std::string rendered;
  Image render(const std::string& text, bool /*antialias*/, helper::Color /*color*/) {
    rendered = text;
    return {};
  }
};

struct NumberFont {
  Image render(int /*text*/, bool /*antialias*/, helper::Color /*color*/) { return {}; }
};

static_assert(helper::LoadingFont<StringFont, Window>);
static_assert(!helper::LoadingFont<NumberFont, Window>);

TEST(LoadingFontText, FontTakingAStringReferenceRendersTheWholeText) {
  StringFont font;
  Window window;
  const std::string text = "Loading...";
  helper::draw_loading(font, window, std::string_view(text).substr(0, 7));
  EXPECT_EQ(font.rendered, "Loading");
  EXPECT_EQ(window.calls, std::vector<std::string>{"blit"});
}

}  // namespace
