// Must not compile: a long double passed as a value.
#include "helper.hpp"

int main() {
  const long double volume = 0.5L;
  helper::write_constant_to_file("music_volume", volume);
}
