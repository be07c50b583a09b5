/*
 * Checks that json_member_texts answers one entry per item of a JSON file, giving each member's
 * value as the text written there, without the blanks outside strings.
 */
#include "services/import/json_member_texts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

TEST(JsonMemberTexts, EachMemberAsWrittenWithoutBlanks) {
  const char* file = R"([
{
  "id": 1,
  "doc": {
    "n": 2.50,
    "s": " a , } \" b "
  },
  "big": 12345678901234567890123
},
7,
{ "id" : 2 , "id" : "again", "e\u0301": [ ] }
])";
  const std::vector<Json> texts = json_member_texts(file);
  ASSERT_EQ(texts.size(), 3u);
  // As parsed numbers, 2.50 would lose its zero and the 23-digit integer its last digits.
  EXPECT_EQ(texts[0].dump(),
            R"({"id":"1","doc":"{\"n\":2.50,\"s\":\" a , } \\\" b \"}","big":"12345678901234567890123"})");
  // The item 7 has no members but keeps its place, so entries still line up with items.
  EXPECT_TRUE(texts[1].is_null());
  // A repeated member keeps the later text, as the parsed item keeps the later value.
  EXPECT_EQ(texts[2].dump(), "{\"id\":\"\\\"again\\\"\",\"e\xCC\x81\":\"[]\"}");
}

TEST(JsonMemberTexts, ASingleObjectIsTheOneItem) {
  const std::vector<Json> texts = json_member_texts(R"( {"a": [1, {"b": null}]} )");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].dump(), R"({"a":"[1,{\"b\":null}]"})");
}

}  // namespace
}  // namespace quillmere
