// The text form of floating-point values in value files.
#pragma once

#include <string>

namespace helper {

// Shortest decimal that reads back as the same number: plain notation with at least one
// fractional digit for zero and 1e-4 <= |x| < 1e16, otherwise d[.ddd]e±XX; -0.0, inf, -inf, nan.
std::string real_number_text(double number);
std::string real_number_text(float number);

}  // namespace helper
