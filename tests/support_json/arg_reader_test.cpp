/*
 * Pins how command arguments are read by key: which inputs give no value, which give a value, and
 * which throw JsonReadError with a fixed text. The two readers differ on an explicit null, which
 * read_arg refuses for a string and read_opt_arg takes as absent.
 */
#include "support/json/arg_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

TEST(ArgReader, ReadsPresentArgumentsAndReportsMissingOnesAsNone) {
  const Json args = Json::parse(R"({"connectionId":"c1","limit":5,"filter":null})");
  EXPECT_EQ(read_arg<std::string>(args, "connectionId"), "c1");
  EXPECT_EQ(read_arg<std::int32_t>(args, "limit"), 5);
  EXPECT_EQ(read_arg<std::string>(args, "missing"), std::nullopt);
  // Arguments that are not an object hold no keys, so an array gives no value rather than an
  // error, even when the key's name would fit.
  EXPECT_EQ(read_arg<std::string>(Json::parse("[\"c1\"]"), "connectionId"), std::nullopt);
  EXPECT_EQ(read_opt_arg<std::string>(args, "filter"), std::nullopt);
  EXPECT_EQ(read_opt_arg<std::string>(args, "missing"), std::nullopt);
  EXPECT_EQ(read_opt_arg<std::string>(args, "connectionId"), "c1");
}

TEST(ArgReader, GivesTheReaderTextForWronglyShapedValues) {
  const Json args = Json::parse(R"({"connectionId":null,"limit":"5","filter":7})");
  // Turns a throwing read into its message; a read that wrongly succeeds yields "(no error)" and
  // so fails the comparison with both texts in view.
  const auto reason = [&](auto read) -> std::string {
    try {
      read();
    } catch (const JsonReadError& e) {
      return e.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(reason([&] { (void)read_arg<std::string>(args, "connectionId"); }),
            "invalid type: null, expected a string");
  EXPECT_EQ(reason([&] { (void)read_opt_arg<std::int32_t>(args, "limit"); }),
            "invalid type: string \"5\", expected i32");
  EXPECT_EQ(reason([&] { (void)read_opt_arg<std::string>(args, "filter"); }),
            "invalid type: integer `7`, expected a string");
}

TEST(ArgReader, BuildsTheMissingKeyReason) {
  EXPECT_EQ(missing_required_key_reason("table_filters_get", "connectionId"),
            "command table_filters_get missing required key connectionId");
}

}  // namespace
}  // namespace quillmere
