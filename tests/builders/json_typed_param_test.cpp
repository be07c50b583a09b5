/*
 * Checks how one JSON value becomes a typed parameter for a column, chosen by the column's type
 * name. One table lists values that convert, the other lists values that must be refused with
 * their error kind and message. A value is never rounded or cut to make it fit: it converts whole
 * or json_to_typed_param() throws.
 */
#include "domain/database/json_typed_param.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "support/expect_app_error.h"

namespace quillmere {
namespace {

TypedParam p(TypedParam::Value value) { return TypedParam{std::move(value)}; }

// An expected nullopt means no parameter at all, which differs from an empty TypedParam and from a
// parameter holding JSON null.
struct ConversionCase {
  Json value;
  std::optional<std::string> type;
  std::optional<TypedParam> expected;
};

TEST(JsonToTypedParam, ConvertsByColumnType) {
  // Stored below as an unsigned JSON number, this value still fits a signed integer and must not
  // turn into a decimal.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Type names match in either case and with a length attached. Without a type, true and 5 become
  // text. Integer text may carry blanks and one plus sign, so " 42 " and "+42" both give 42. The
  // largest unsigned 64-bit value becomes decimal text, as it has no signed form. Decimal text
  // keeps its digits, so 12.50 does not shrink to 12.5, and varchar text keeps its blanks. Array
  // elements convert one by one by the element type, with null as an empty parameter.
  const ConversionCase cases[] = {
      {nullptr, std::nullopt, std::nullopt},
      {nullptr, "jsonb", p(ParamJson{nullptr})},
      {Json::object({{"a", 1}}), "JSON", p(ParamJson{Json::object({{"a", 1}})})},
      {true, std::nullopt, p(std::string("true"))},
      {true, "boolean", p(true)},
      {true, "tinyint(1)", p(std::int64_t{1})},
      {false, "text", p(std::string("false"))},
      {5, std::nullopt, p(std::string("5"))},
      {5, "bigint", p(std::int64_t{5})},
      {static_cast<std::uint64_t>(max), "bigint", p(max)},
      {18446744073709551615ull, "bigint(20) unsigned", p(ParamDecimal{"18446744073709551615"})},
      {18446744073709551615ull, "UInt64", p(ParamDecimal{"18446744073709551615"})},
      {" +18446744073709551615 ", "BIGINT UNSIGNED", p(ParamDecimal{"18446744073709551615"})},
      {2.5, "double precision", p(2.5)},
      {2.5, "numeric(5,2)", p(ParamDecimal{"2.5"})},
      {2.5, "text", p(std::string("2.5"))},
      {"x", std::nullopt, p(std::string("x"))},
      {" Yes ", "bool", p(true)},
      {" t ", "bool", p(true)},
      {"0", "bool", p(false)},
      {" 42 ", "integer", p(std::int64_t{42})},
      {"+42", "int", p(std::int64_t{42})},
      {" 1e3 ", "real", p(1000.0)},
      {"5", "interval", p(ParamDecimal{"5"})},
      {" 12.50 ", "decimal", p(ParamDecimal{"12.50"})},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", "uuid",
       p(ParamUuid{{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0,
                    0xc8}})},
      {" keep ", "varchar", p(std::string(" keep "))},
      {Json::array({1, "2", nullptr}), "integer[]",
       p(ParamArray{{p(std::int64_t{1}), p(std::int64_t{2}), TypedParam{}}})},
      {Json::array({Json::array({1})}), "jsonb []", p(ParamArray{{p(ParamJson{Json::array({1})})}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_to_typed_param(c.value, c.type), c.expected)
        << c.value.dump() << " into " << c.type.value_or("(none)");
  }
}

struct FailureCase {
  Json value;
  std::string type;
  AppErrorKind kind;
  std::string message;
};

TEST(JsonToTypedParam, RefusesValuesThatDoNotFit) {
  // 18446744073709551616 is one above the unsigned 64-bit range, and 18446744073709551615 is
  // refused only where the column is signed. Text 4.2 and the number 3.5 are both refused for
  // integer columns, but with different messages. Quotes and backslashes in the offending text are
  // escaped in the message. An inner array is refused for integer[] with the index of its element,
  // while the jsonb [] case above accepts one because each element there is a whole JSON value.
  const FailureCase cases[] = {
      {"4.2", "integer", AppErrorKind::IMPORT_001, "cannot convert \"4.2\" to integer"},
      {"+-4", "integer", AppErrorKind::IMPORT_001, "cannot convert \"+-4\" to integer"},
      {"99999999999999999999", "bigint", AppErrorKind::IMPORT_001,
       "cannot convert \"99999999999999999999\" to integer"},
      {3.5, "integer", AppErrorKind::IMPORT_001, "cannot import 3.5 into an integer column"},
      {"18446744073709551616", "bigint unsigned", AppErrorKind::IMPORT_001,
       "cannot convert \"18446744073709551616\" to integer"},
      {"-+1", "UInt64", AppErrorKind::IMPORT_001, "cannot convert \"-+1\" to integer"},
      {18446744073709551615ull, "bigint", AppErrorKind::IMPORT_001,
       "cannot import 18446744073709551615 into an integer column"},
      {"on", "boolean", AppErrorKind::IMPORT_001, "cannot convert \"on\" to boolean"},
      {"inf", "float", AppErrorKind::IMPORT_001, "cannot convert \"inf\" to a finite number"},
      {"1 day", "interval", AppErrorKind::IMPORT_001, "cannot convert \"1 day\" to a number"},
      {"say \"hi\\\"", "uuid", AppErrorKind::IMPORT_001, "cannot convert \"say \\\"hi\\\\\\\"\" to uuid"},
      {Json::array({Json::array({1})}), "integer[]", AppErrorKind::RES_003,
       "multidimensional/nested arrays are not supported (element 0)"},
      {Json::array({1}), "integer", AppErrorKind::RES_003,
       "cannot import a JSON array into a non-JSON column (native array/composite import is not "
       "supported yet)"},
      {Json::object(), "text", AppErrorKind::RES_003,
       "cannot import a JSON object into a non-JSON column (native array/composite import is not "
       "supported yet)"},
      {Json::array({"x"}), "integer[]", AppErrorKind::IMPORT_001, "cannot convert \"x\" to integer"},
  };
  for (const auto& c : cases) {
    // The messages repeat across cases, so the trace names the value and type that failed.
    SCOPED_TRACE(c.value.dump() + " into " + c.type);
    testing::expect_app_error([&] { json_to_typed_param(c.value, c.type); }, c.kind, c.message);
  }
  // A missing type does not turn an array into text the way it does a number or a boolean.
  testing::expect_app_error([] { json_to_typed_param(Json::array(), std::nullopt); }, AppErrorKind::RES_003,
                            "cannot import a JSON array into a non-JSON column (native "
                            "array/composite import is not supported yet)");
}

}  // namespace
}  // namespace quillmere
