// Values on their way from the server to the key browser and back: stream entries whole and in
// order, infinite scores, names that look encoded, values over the cap, previews read in part, and
// a MULTI whose connection is lost.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "api/database/redis_page_json.h"
#include "providers/database/redis/redis_binary_name.h"
#include "redis_fixture.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

const std::string kDb = std::to_string(kOwnDatabase);

std::string first_cell(const QueryResult& result) {
  const Json cell = result.rows.cell_json(0, 0);
  return cell.is_string() ? cell.get<std::string>() : cell.dump();
}

// Every field and value of an entry comes in its order, a field given twice both times, bytes
// that are not UTF-8 in the binary form; an entry added back from that form stores the same bytes.
TEST_F(RedisProviderTest, StreamPagesKeepEveryPairInOrderAndAddBackTheSameBytes) {
  const std::string id =
      direct({"XADD", key("s"), "*", "g\xff", "v\xfe", "f", "1", "f", "2", "a", "3", "binary:x", "y"}).text;
  const RedisStreamPage page = provider_->xrevrange_paged(kDb, key("s"), std::nullopt, 10);
  ASSERT_EQ(page.items.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"binary:Z/8=", "binary:dv4="}, {"f", "1"}, {"f", "2"}, {"a", "3"}, {"binary:YmluYXJ5Ong=", "y"}};
  EXPECT_EQ(page.items[0].fields, pairs);
  EXPECT_EQ(
      api::redis_page_json(page)["items"][0].dump(),
      R"({"id":")" + id +
          R"(","fields":{"binary:Z/8=":"binary:dv4=","f":"2","a":"3","binary:YmluYXJ5Ong=":"y"},)"
          R"("pairs":[["binary:Z/8=","binary:dv4="],["f","1"],["f","2"],["a","3"],["binary:YmluYXJ5Ong=","y"]]})");

  std::vector<RedisFieldPair> again;
  for (const auto& [field, value] : pairs) again.push_back({field, value});
  const std::string added = provider_->xadd(kDb, key("s"), again);
  const RespValue stored = direct({"XRANGE", key("s"), added, added});
  ASSERT_EQ(stored.elements.size(), 1u);
  std::vector<std::string> words;
  for (const RespValue& word : stored.elements[0].elements[1].elements) words.push_back(word.text);
  EXPECT_EQ(words,
            (std::vector<std::string>{"g\xff", "v\xfe", "f", "1", "f", "2", "a", "3", "binary:x", "y"}));
}

// The key page's text is the document the line writer would write for the same page: names
// escaped or with their bad bytes replaced, a ttl only where there is one, "0" never a cursor.
TEST(RedisKeyPageText, WritesWhatTheDocumentWriterWritesForThePage) {
  const std::vector<RedisKeyItem> items = {{"plain", "string", std::nullopt},
                                           {"quo\"te\\ \n\x01", "hash", 0},
                                           {"bad \xff\xfe bytes", "unknown", 9223372036854775807},
                                           {"é 中文", "zset", 42},
                                           {"", "none", -1}};
  for (const std::optional<std::uint64_t> cursor :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
        std::optional<std::uint64_t>(18446744073709551615u)}) {
    for (std::size_t count = 0; count <= items.size(); count += items.size()) {
      RedisKeyPage page;
      page.items.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
      page.next_cursor = cursor;
      Json list = Json::array();
      for (const RedisKeyItem& item : page.items) {
        list.push_back(
            Json::object({{"name", item.name},
                          {"keyType", item.key_type},
                          {"ttlSeconds", item.ttl_seconds ? Json(*item.ttl_seconds) : Json(nullptr)}}));
      }
      const Json next = cursor && *cursor != 0 ? Json(std::to_string(*cursor)) : Json(nullptr);
      const Json document = Json::object({{"items", list}, {"nextCursor", next}, {"total", nullptr}});
      EXPECT_EQ(api::redis_key_page_text(page), document.dump(-1, ' ', false, Json::error_handler_t::replace))
          << count;
    }
  }
}

// Infinite scores are shown as the server writes them and saved back as those scores.
TEST_F(RedisProviderTest, InfiniteScoresAreShownAndSavedBack) {
  direct({"ZADD", key("z"), "-inf", "low", "1.5", "mid", "+inf", "high"});
  const auto page = provider_->zrange_paged(kDb, key("z"), 0, 10);
  EXPECT_EQ(
      api::redis_page_json(page)["items"].dump(),
      R"([{"member":"low","score":"-inf"},{"member":"mid","score":1.5},{"member":"high","score":"inf"}])");
  provider_->zadd(kDb, key("z2"), "high", std::numeric_limits<double>::infinity());
  provider_->zadd(kDb, key("z2"), "low", -std::numeric_limits<double>::infinity());
  EXPECT_EQ(direct({"ZSCORE", key("z2"), "high"}).text, "inf");
  EXPECT_EQ(direct({"ZSCORE", key("z2"), "low"}).text, "-inf");
}

// A typed name is the text typed, also when it reads as Base64 after "binary:"; only a binary
// form the program showed stands for other bytes, and "text:" writes such a form as a name.
TEST_F(RedisProviderTest, OnlyTheBinaryFormsShownStandForOtherBytes) {
  // Hex digits are Base64 too; this test's own, so no name the program showed.
  std::string digits = random_uuid_v4();
  std::erase(digits, '-');
  const std::string literal = "binary:" + digits;
  provider_->set_string(kDb, literal, "v");
  EXPECT_EQ(direct({"GET", literal}).text, "v");
  direct({"DEL", literal});

  const std::string bytes = key("\xb5\xeb\x2d");
  direct({"SET", bytes, "raw"});
  // Walked to its end: the other suites' keys in this database may fill pages without this one.
  std::vector<RedisKeyItem> listed;
  std::optional<std::uint64_t> cursor = 0;
  for (int page = 0; cursor && page < 10000; ++page) {
    RedisKeyPage keys = provider_->scan_keys_paged(kDb, key("\xb5*"), *cursor, 1000);
    for (RedisKeyItem& item : keys.items) listed.push_back(std::move(item));
    cursor = keys.next_cursor;
  }
  ASSERT_EQ(listed.size(), 1u);
  const std::string shown = listed[0].name;
  EXPECT_TRUE(shown.starts_with("binary:")) << shown;
  provider_->set_string(kDb, shown, "edited");
  EXPECT_EQ(direct({"GET", bytes}).text, "edited");
  provider_->set_string(kDb, "text:" + shown, "as typed");
  EXPECT_EQ(direct({"GET", shown}).text, "as typed");
  EXPECT_EQ(direct({"GET", bytes}).text, "edited");
  EXPECT_EQ(redis_name_text("text:" + shown).substr(0, 7), "binary:");
  direct({"DEL", shown});
}

// A value over the cap is refused with the cap's error on a connection that stays: the next
// command runs on the same server session.
TEST_F(RedisProviderTest, AValueOverTheCapIsRefusedByTheCapAndTheConnectionStays) {
  direct({"SET", key("big"), std::string(5000, 'x')});
  direct({"SET", key("small"), "ok"});
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  const auto provider = connect(url_, config);
  const std::string before = first_cell(provider->console_exec(kDb, "CLIENT ID", {}, std::nullopt));
  for (int round = 0; round < 2; ++round) {
    try {
      provider->console_exec(kDb, "MGET " + key("small") + " " + key("big") + " " + key("small"), {},
                             std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "QUERY_001");
      EXPECT_EQ(error.message(),
                "Redis value is larger than the connection's value cap (1000 bytes): select a part of it, or "
                "raise maxValueBytes in the connection's options");
    }
    EXPECT_EQ(first_cell(provider->console_exec(kDb, "GET " + key("small"), {}, std::nullopt)), "ok");
  }
  EXPECT_EQ(first_cell(provider->console_exec(kDb, "CLIENT ID", {}, std::nullopt)), before);
}

// The key listing reads a string's preview from its start (GETRANGE), never the whole value, and
// marks it with the value's length.
TEST_F(RedisProviderTest, KeyListingPreviewsReadOnlyTheStartOfAString) {
  direct({"SET", key("long"), std::string(99, 'a') + "\xc3\xa9" + std::string(5000, 'b')});
  direct({"SET", key("short"), "hi"});
  RedisMonitor monitor(url_);
  const QueryResult listing =
      provider_->console_exec(kDb, "KEYS_WITH_METADATA " + key("*"), {}, std::nullopt);
  ASSERT_EQ(listing.rows.size(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    const std::string name = listing.rows.cell_json(row, 0);
    const std::string preview = listing.rows.cell_json(row, 1);
    if (name == key("short")) {
      EXPECT_EQ(preview, "hi");
    } else {
      EXPECT_EQ(preview, std::string(99, 'a') + "\xc3\xa9" + "\xE2\x80\xA6[truncated, 101 of 5101 bytes]");
    }
  }
  for (const auto& words : monitor.commands(prefix_, 8)) EXPECT_NE(words[0], "GET") << words[1];
}

// A connection lost while the console holds a MULTI ends the MULTI: the editor and the key
// browser work on the next connection.
TEST_F(RedisProviderTest, ALostConnectionEndsTheConsolesMulti) {
  const std::string client = first_cell(provider_->console_exec(kDb, "CLIENT ID", {}, std::nullopt));
  provider_->console_exec(kDb, "MULTI", {}, std::nullopt);
  direct({"CLIENT", "KILL", "ID", client});
  EXPECT_THROW(provider_->console_exec(kDb, "SET " + key("q") + " queued", {}, std::nullopt), AppError);
  provider_->set_string(kDb, key("s"), "v");
  EXPECT_EQ(direct({"GET", key("s")}).text, "v");
  EXPECT_NO_THROW(provider_->scan_keys_paged(kDb, key("*"), 0, 10));
  EXPECT_EQ(direct({"EXISTS", key("q")}).integer, 0);
}

}  // namespace
}  // namespace quillmere::testing
