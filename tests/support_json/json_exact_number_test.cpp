#include "support/json/json_exact_number.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/command_args.h"
#include "host/request_line.h"
#include "support/json/json_text_parser.h"

namespace quillmere {
namespace {

// An integer past 64 bits keeps its digits when the reader is asked to; every other number reads
// as it always does, asked or not.
TEST(JsonExactNumber, OnlyIntegersPast64BitsKeepTheirDigits) {
  struct Case {
    const char* text;
    std::optional<std::string> digits;  // kept as these digits; none: read as without the option
  };
  const Case cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210987654321", "-98765432109876543210987654321"},
      {"18446744073709551616", "18446744073709551616"},  // 2^64, whose low 64 bits are 0
      {"-9223372036854775809", "-9223372036854775809"},
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"0", std::nullopt},
      {"-0", std::nullopt},
      {"1.5", std::nullopt},
      {"123456789012345678901234567890.5", std::nullopt},
      {"1e30", std::nullopt},
      {"-1E+2", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json plain = parse_json_text_value(c.text, {});
    const Json kept = parse_json_text_value(c.text, {}, nullptr, /*exact_long_integers=*/true);
    EXPECT_EQ(json_exact_number_text(kept), c.digits) << c.text;
    if (c.digits) {
      EXPECT_TRUE(plain.is_number_float()) << c.text;
      EXPECT_EQ(json_exact_numbers_as_doubles(kept), plain) << c.text;
      EXPECT_EQ(to_compact_json_exact(kept), c.text);
    } else {
      EXPECT_EQ(kept.type(), plain.type()) << c.text;
      EXPECT_EQ(kept.dump(), plain.dump()) << c.text;
    }
  }
  // Far past a double's range it is refused, as before.
  const std::string huge(400, '9');
  EXPECT_THROW(parse_json_text_value(huge, {}, nullptr, true), JsonReadError);
}

TEST(JsonExactNumber, NestedNumbersAreWrittenAndLoweredInPlace) {
  const Json kept = parse_json_text_value(R"({"a":[1,123456789012345678901234567890,"x"],"b":{"c":-0}})", {},
                                          nullptr, true);
  EXPECT_TRUE(json_holds_exact_numbers(kept));
  EXPECT_EQ(to_compact_json_exact(kept), R"({"a":[1,123456789012345678901234567890,"x"],"b":{"c":-0.0}})");
  const Json lowered = json_exact_numbers_as_doubles(kept);
  EXPECT_FALSE(json_holds_exact_numbers(lowered));
  EXPECT_EQ(lowered.dump(), R"({"a":[1,1.2345678901234568e+29,"x"],"b":{"c":-0.0}})");
  // Bytes a provider puts in a statement are not such a number.
  EXPECT_FALSE(json_holds_exact_numbers(Json::binary({1, 2})));
}

// A request line keeps the digits for the commands that ask (row values); every other reader of
// the same arguments sees the double it always saw.
TEST(JsonExactNumber, RequestArgumentsKeepTheDigitsOnlyForTheReadersThatAsk) {
  const auto parsed = host::parse_request_line(
      R"({"id":1,"cmd":"rows_update","args":{"data":{"n":123456789012345678901234567890},"limit":5}})");
  ASSERT_TRUE(std::holds_alternative<host::RequestLine>(parsed));
  const Json& args = std::get<host::RequestLine>(parsed).args;
  const api::CommandArgs read("rows_update", args);
  EXPECT_EQ(to_compact_json_exact(read.required_exact("data")), R"({"n":123456789012345678901234567890})");
  EXPECT_EQ(read.required<Json>("data").dump(), R"({"n":1.2345678901234568e+29})");
  EXPECT_EQ(read.raw().dump(), R"({"data":{"n":1.2345678901234568e+29},"limit":5})");
  EXPECT_EQ(read.required("data", [](const Json& v) { return v.at("n").get<double>(); }),
            1.2345678901234568e+29);
  EXPECT_EQ(read.required<int>("limit"), 5);
}

}  // namespace
}  // namespace quillmere
