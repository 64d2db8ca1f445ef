// A game-side program that knows the helper library only as an installed package.
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "helper.hpp"

namespace {

// The smallest drawing collaborators draw_loading accepts.
struct Image {
  // Hands the centre back unchanged, so blit can receive the very point that draw_loading worked
  // out.
  helper::Center get_rect(helper::Center center) const { return center; }
};
struct Font {
  Image render(std::string_view, bool, helper::Color color) {
    grey = color.red;
    return {};
  }
  // No colour channel is -1, so this value in the output would show that render was never called.
  int grey = -1;
};
struct Window {
  double get_current_time() const { return 0.0; }
  int get_width() const { return 800; }
  int get_height() const { return 600; }
  void blit(const Image&, helper::Center at) { centre = at; }
  helper::Center centre{-1, -1};
};

}  // namespace

int main() {
  // Made before the first log call, and relative, so it lands in the working directory.
  std::filesystem::create_directories("logs");
  helper::log_event("Consumer started.");
  helper::write_constant_to_file("answer", 42);
  const auto purple = helper::get_colors("purple");
  Font font;
  Window window;
  helper::draw_loading(font, window, "Loading...");
  // The results go on one line, with "none" for a missing value. The int{} conversions print each
  // channel as a number, where a byte-sized type would print as a character.
  std::cout << "answer=" << helper::read_constant_from_file("answer").value_or("none")
            << " purple=" << int{purple.red} << "," << int{purple.green} << "," << int{purple.blue}
            << " title=" << helper::asset("title").value_or("none")
            << " music=" << helper::audio_path("MUSIC").value_or("none") << " grey=" << font.grey
            << " centre=" << window.centre.x << "," << window.centre.y << '\n';
  return 0;
}
