// Text forms of values: whole numbers, and floating-point numbers as the shortest decimal that
// reads back as the same number.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "helper.hpp"
#include "platform/platform.hpp"

namespace {

using helper::Value;

// Positional notation runs from 0.0001 up to, but not including, 1e16 and keeps a ".0" on integral
// values; outside that range the text has an exponent of at least two digits, as in "1e-05". The
// rows sit on both sides of the two switches.
TEST(ValueText, RealNumbersTable) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {-1.5e-300, "-1.5e-300"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    const Value value(c.number);
    // Comparing text instead of numbers tells -0.0 from 0.0, which are equal as doubles, and lets
    // the NaN row match, though NaN equals nothing.
    EXPECT_EQ(value.text(), c.text) << c.text;
    EXPECT_EQ(value.kind(), Value::Kind::real_number);
  }
}

// Widened to double, 0.1F is 0.10000000149011612, so the text has to be worked out at float
// precision to come out as "0.1".
TEST(ValueText, FloatsUseTheirOwnShortestForm) {
  EXPECT_EQ(Value(0.1F).text(), "0.1");
  EXPECT_EQ(Value(0.5F).text(), "0.5");
  EXPECT_EQ(Value(1e20F).text(), "1e+20");
}

TEST(ValueText, WholeNumbersAndText) {
  EXPECT_EQ(Value(7).text(), "7");
  EXPECT_EQ(Value(-5).text(), "-5");
  EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).text(), "-9223372036854775808");
  // This maximum does not fit a signed 64-bit integer; a value kept only in that type would come
  // out as -1.
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).text(), "18446744073709551615");
  EXPECT_EQ(Value(static_cast<std::int8_t>(-128)).text(), "-128");
  EXPECT_EQ(Value(static_cast<unsigned short>(50)).kind(), Value::Kind::whole_number);
  EXPECT_EQ(Value("true").text(), "true");
  EXPECT_EQ(Value(std::string("x y")).kind(), Value::Kind::text);
  EXPECT_FALSE(Value(std::string_view("50")).is_number());
  // is_convertible_v asks about implicit conversion, at compile time. Left open, a bool or a char
  // could promote to an integer and become a number unnoticed.
  static_assert(!std::is_convertible_v<bool, Value>, "bool is no value");
  static_assert(!std::is_convertible_v<char, Value>, "a character is no value");
}

// CPython's repr of a float is the reference for this notation: compare with what
// python_float_repr.py recorded for a seeded sample of bit patterns covering every magnitude.
TEST(ValueText, AgreesWithRecordedPythonRepr) {
  std::ifstream table(std::string(PROJECT_SOURCE_DIR) + "/tests/helper/data/python_float_repr.txt");
  ASSERT_TRUE(table) << "the recorded table is part of the repository";
  std::size_t rows = 0;
  for (std::string line; std::getline(table, line); ++rows) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    // A row holds the bit pattern in hexadecimal, a tab and the expected text: 3ff0000000000000
    // would go with 1.0. Reading bits instead of a decimal keeps the input exact.
    const auto bits = static_cast<std::uint64_t>(std::stoull(line.substr(0, tab), nullptr, 16));
    EXPECT_EQ(Value(std::bit_cast<double>(bits)).text(), line.substr(tab + 1)) << line;
  }
  EXPECT_GT(rows, 0U) << "an empty table compares nothing";
}

// The same against CPython itself, on a sample of its own.
TEST(ValueText, AgreesWithPythonReprOnRandomDoubles) {
  if (platform::host_os == platform::Os::windows) {
    GTEST_SKIP() << "a Windows program cannot start Python under Wine; "
                    "AgreesWithRecordedPythonRepr compares with CPython there";
  }
  std::mt19937_64 random(20261215);
  std::vector<double> numbers;
  for (int i = 0; i < 3000; ++i) {
    const double number = std::bit_cast<double>(random());
    if (std::isfinite(number)) numbers.push_back(number);
  }
  // Powers of ten from 1e-08 to 1e+20 cross both notation switches, which random bit patterns
  // seldom come near.
  for (int exponent = -8; exponent <= 20; ++exponent) {
    numbers.push_back(std::pow(10.0, exponent));
    numbers.push_back(1.25 * std::pow(10.0, exponent));
  }

  std::ostringstream script;
  script << "import struct,sys\nfor h in sys.argv[1:]:\n"
            "    print(repr(struct.unpack('<d', bytes.fromhex(h))[0]))\n";
  // The script stands between double quotes in a shell command, so it must hold no double quote,
  // dollar sign or backquote; its own strings use single quotes.
  std::string command = std::string(PYTHON3_EXECUTABLE) + " -c \"" + script.str() + "\"";
  for (const double number : numbers) {
    const auto bits = std::bit_cast<std::uint64_t>(number);
    char hex[17];
    for (int byte = 0; byte < 8; ++byte) {
      // Lowest byte first, as '<d' in the script expects: 1.0 becomes 000000000000f03f. Each call
      // writes two digits and a terminator that the next call overwrites; the 17th character is
      // for the last terminator.
      std::snprintf(hex + 2 * byte, 3, "%02x", static_cast<unsigned>((bits >> (8 * byte)) & 0xFF));
    }
    command += " ";
    command += hex;
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, got);
  ASSERT_EQ(pclose(pipe), 0);

  std::istringstream lines(output);
  std::size_t index = 0;
  for (std::string expected; std::getline(lines, expected); ++index) {
    ASSERT_LT(index, numbers.size());
    EXPECT_EQ(Value(numbers[index]).text(), expected);
  }
  // The check inside the loop catches surplus lines, this one missing lines.
  EXPECT_EQ(index, numbers.size());
}

}  // namespace
