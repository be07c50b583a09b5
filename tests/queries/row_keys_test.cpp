#include "domain/database/row_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/json/json_writer.h"

namespace quillmere {
namespace {

RowKeys keys_of(const std::vector<std::string>& texts) {
  RowKeys keys;
  for (const std::string& text : texts) keys.append(text);
  return keys;
}

// The document writer's text of the same list, the form every reply had before.
std::string document_text(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return to_compact_json(list);
}

// Each key reads back as appended, and its JSON list is the document writer's, escapes included.
TEST(RowKeys, ReadBackAndWriteTheirListAsTheDocumentWriterDoes) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {"a", "", "b"},
      {"1", ":11", "x:y:3"},
      {"quote \" backslash \\ slash /", "tab\tline\nreturn\r", std::string("nul\0end", 7), "\x01\x1f\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "cut \xc3", "bad \xff\xfe", "\xed\xa0\x80"},
      {R"({"$numberInt":"1"})", "18446744073709551615"},
  };
  for (const auto& texts : cases) {
    const RowKeys keys = keys_of(texts);
    ASSERT_EQ(keys.size(), texts.size());
    EXPECT_EQ(keys.empty(), texts.empty());
    EXPECT_THAT(keys, ::testing::ElementsAreArray(texts));
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(keys.key(i), texts[i]) << i;
    std::string out = "prefix";
    keys.append_json_text(out);
    EXPECT_EQ(out, "prefix" + document_text(texts));
  }
}

// Truncating keeps exactly the first keys, their bytes included, and what is appended after follows them.
TEST(RowKeys, TruncateKeepsTheFirstKeys) {
  const std::vector<std::string> texts = {"alpha", "", "gamma", "d"};
  const struct {
    std::size_t count;
    std::size_t kept;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 4}};
  for (const auto& c : cases) {
    RowKeys keys = keys_of(texts);
    keys.truncate(c.count);
    std::vector<std::string> expected(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(c.kept));
    EXPECT_THAT(keys, ::testing::ElementsAreArray(expected)) << c.count;
    keys.append("next");
    expected.push_back("next");
    EXPECT_THAT(keys, ::testing::ElementsAreArray(expected)) << c.count;
    EXPECT_EQ(keys, keys_of(expected)) << c.count;
  }
}

// A key made in place is one key, whatever the text before it holds.
TEST(RowKeys, AKeyMadeInPlaceIsOneKey) {
  RowKeys keys;
  keys.append("first");
  keys.append_with([](std::string& text) { text += "12:34"; });
  keys.append_with([](std::string&) {});
  EXPECT_THAT(keys, ::testing::ElementsAre("first", "12:34", ""));
}

// Many keys, as a large result has: each reads back, and the size hint holds their list when
// no key needs an escape.
TEST(RowKeys, ManyKeysReadBackAndFitTheirHint) {
  std::vector<std::string> texts;
  RowKeys keys;
  keys.reserve(100000);
  for (std::size_t i = 0; i < 100000; ++i) {
    texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ":" + std::to_string(i * 31));
    keys.append(texts.back());
  }
  ASSERT_EQ(keys.size(), texts.size());
  std::size_t i = 0;
  for (std::string_view key : keys) ASSERT_EQ(key, texts[i++]) << i;
  std::string out;
  keys.append_json_text(out);
  EXPECT_EQ(out, document_text(texts));
  EXPECT_LE(out.size(), keys.json_text_size_hint());
  RowKeys released = keys;
  released.release();
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(released, RowKeys());
}

}  // namespace
}  // namespace quillmere
