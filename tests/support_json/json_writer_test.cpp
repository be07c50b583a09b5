/*
 * Fixes the exact compact text the writer produces: member order and omission, string escaping,
 * and the replacement of invalid bytes.
 */
#include "support/json/json_writer.h"

#include <gtest/gtest.h>

#include "support_json/sample_record.h"

namespace quillmere {
namespace {

TEST(JsonWriter, WritesMembersInOrderByTheirRules) {
  Json out = Json::object();
  put_enum(out, "mode", test::Mode::On);
  // An empty put_optional and a false put_flag leave no member at all, while an empty put_nullable
  // writes null; hence label and hasSecret vanish but host stays.
  put_optional(out, "label", std::optional<std::string>{});
  put_optional(out, "port", std::optional<std::uint16_t>{5432});
  put_nullable(out, "host", std::optional<std::string>{});
  put_flag(out, "hasSecret", false);
  put_flag(out, "needsReentry", true);
  out["after"] = "x";
  EXPECT_EQ(to_compact_json(out), R"({"mode":"on","port":5432,"host":null,"needsReentry":true,"after":"x"})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const Json text = std::string("q\"b\\ \b\f\n\r\t\x01\x1f\x7f/\u00e9\U0001F600");
  EXPECT_EQ(to_compact_json(text), "\"q\\\"b\\\\ \\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\u00e9\U0001F600\"");
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
  // The literal is split because "\xffb" would be read as one hex escape, b being a hex digit.
  EXPECT_EQ(to_compact_json(Json(std::string("a\xff"
                                             "b"))),
            "\"a\ufffd"
            "b\"");
}

}  // namespace
}  // namespace quillmere
