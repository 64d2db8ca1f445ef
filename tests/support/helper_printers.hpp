// Readable test failure messages for the public value types of the helper library.
#pragma once

#include <ostream>

#include "helper.hpp"

namespace helper {

inline void PrintTo(const Color& color, std::ostream* out) {
  *out << "Color{" << int{color.red} << ", " << int{color.green} << ", " << int{color.blue} << "}";
}

inline void PrintTo(const Center& center, std::ostream* out) {
  *out << "Center{" << center.x << ", " << center.y << "}";
}

}  // namespace helper
