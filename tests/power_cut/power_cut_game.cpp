// The game the power-cut test installs as the new version: it saves its constants through the
// helper library right after the updater starts it, as the real game does on its first start,
// then tells the test that they were written by creating the file named in POWER_CUT_GAME_DONE
// (which lies outside the disk under test, so the signal itself survives any cut).
//
// The names and values are the test's CONSTANTS (power_cut_test.py): keep the two in step.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "helper.hpp"

int main() {
  try {
    helper::write_constant_to_file("music_volume", 0.8);
    helper::write_constant_to_file("high_score", 48213);
    // Long enough that a write cut short would show as a shorter file.
    helper::write_constant_to_file(
        "player_name",
        "Wenna Tarnwick of the Lower Fens, keeper of the eastern lighthouse, who crossed the "
        "salt marsh in one night and brought the lantern oil back before the tide turned; "
        "long may her name stand in the book of the harbour.");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "power_cut_game: %s\n", failure.what());
    return 1;
  }
  if (const char* done = std::getenv("POWER_CUT_GAME_DONE"); done != nullptr && *done != '\0') {
    std::FILE* signal = std::fopen(done, "w");
    if (signal == nullptr) {
      std::perror(done);
      return 1;
    }
    std::fclose(signal);
  }
  return 0;
}
