// Text forms of floating-point values.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "helper.hpp"
#include "helper/value_text.hpp"

namespace helper {
namespace {

// Lays out the shortest round-trip digits of a finite, non-zero number: plain notation with at
// least one fractional digit when -4 <= exponent < 16, else d[.ddd]e±XX.
std::string layout_real(std::string_view scientific) {
  // `scientific` is std::to_chars output: [-]d[.ddd]e(+|-)XX
  std::string out;
  // The sign goes out first and is cut off, so that the digit counts below are of digits alone.
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  // "1.25e-03" is split into the digits "125" and the exponent -3; the point is dropped because
  // its new place follows from the exponent.
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi needs a terminated string, hence the copy; it takes the leading "+" and zeros of "+02".
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

  if (exponent >= -4 && exponent < 16) {
    // For "1.25e-03" two zeros follow "0.", which gives "0.00125".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // An exponent of 2 means three digits before the point: "1.5e+02" is padded to "150" and
      // gets ".0", while "1.2345e+02" is cut into "123.45".
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, integer_digits);
        out += '.';
        out += digits.substr(integer_digits);
      }
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  // The exponent has at least two digits, as in "2.5e-07"; one of three digits, as in "1e+300",
  // stays as it is.
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

// A template, so that a float is converted as a float: 0.1f gives "0.1", where widening it to
// double first would give "0.10000000149011612". NaN, the infinities and both zeros are answered
// before the conversion, as layout_real works only on finite, non-zero numbers.
template <class Real>
std::string real_text(Real number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  if (number == 0) return std::signbit(number) ? "-0.0" : "0.0";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  return layout_real(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

}  // namespace

std::string real_number_text(double number) {
  return real_text(number);
}
std::string real_number_text(float number) {
  return real_text(number);
}

Value::Value(double number) : kind_(Kind::real_number), text_(real_number_text(number)) {}
Value::Value(float number) : kind_(Kind::real_number), text_(real_number_text(number)) {}

}  // namespace helper
