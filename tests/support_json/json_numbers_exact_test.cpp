// Which JSON numbers a double gives back, as a front end reading the cell would see them.
#include "support/json/json_numbers_exact.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(JsonNumbersExact, ANumberIsExactWhenADoubleGivesBackItsValue) {
  const struct {
    const char* number;
    bool exact;
  } cases[] = {
      {"0", true},
      {"0.1", true},
      {"1.0", true},  // the same value; only its spelling differs
      {"1e5", true},
      {"1E+5", true},
      {"2.5e-3", true},
      {"-7", true},
      // Integers at the edge of 15 digits, where a shorter road is taken, and just past it.
      {"999999999999999", true},
      {"-999999999999999", true},
      {"-000000000000000", false},
      {"1234567890123456", true},   // 16 digits a double still holds
      {"9999999999999999", false},  // 16 digits it does not
      {"12-3", false},
      {"9007199254740992", true},  // 2^53
      {"1.7976931348623157e308", true},
      {"5e-324", true},
      {"0.1000000000000000055511151231257827", false},
      {"12345678901234567890123", false},
      {"9007199254740993", false},
      {"12345678901234567890", false},  // fits 64 bits, not a double
      {"3.14159265358979323846264338", false},
      {"1.5e400", false},
      {"1e-400", false},
      {"-0", false},  // the readers drop the sign
      {"-0.0", false},
      {"0e99999999999999999999", true},
      {"1e99999999999999999999", false},
      {"", false},
      {"-", false},
      {"1e", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number_exact(c.number), c.exact) << c.number;
}

TEST(JsonNumbersExact, ADocumentIsExactWhenEveryNumberInItIs) {
  const struct {
    const char* text;
    bool exact;
  } cases[] = {
      {R"({"a": [1, 2.5, {"b": -3e2}], "s": "x"})", true},
      {R"({"a": [1, {"b": [0.1000000000000000055511151231257827]}]})", false},
      {"12345678901234567890123", false},
      {"[1, -0]", false},
      // Digits inside strings are text, escaped quotes included.
      {R"({"s": "12345678901234567890123 \" -0", "12345678901234567890123": true})", true},
      {R"(["\\", 9007199254740993])", false},
      {"true", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_numbers_exact(c.text), c.exact) << c.text;
}

}  // namespace
}  // namespace quillmere
