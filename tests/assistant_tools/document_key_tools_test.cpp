/*
 * Runs the assistant's collection, document and key tools without a server, against ports that
 * only record. A PortScript holds the answers a port gives (names, values, page, key, or a failure
 * to throw) and gathers in `calls` what a tool handed on. Each check builds a context over such a
 * script, executes a tool, then compares both the outcome and the recorded call, so a refusal must
 * also leave `calls` empty. The last two tests need no script: they call the adapters' cursor
 * parser and collection accessor directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording_ports.h"
#include "services/assistant/tools/document_tools.h"
#include "services/assistant/tools/key_tools.h"
#include "services/assistant/tools/mongo_tool_adapter.h"
#include "services/assistant/tools/redis_tool_adapter.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

// The two flags choose the port the context carries: here MongoDB's and not Redis's, the reverse
// in redis_context. Calls are written back into `script`, so it has to outlive the context.
ToolContext mongo_context(PortScript& script) {
  return recording_context(script, "shop", DatabaseType::Mongodb, true, false);
}
ToolContext redis_context(PortScript& script) {
  return recording_context(script, "db3", DatabaseType::Redis, false, true);
}

// The context is built without the two port flags, which leaves both ports out.
TEST(DocumentAndKeyTools, WithoutTheirPortTheyAnswerNotAvailableAndCallNothing) {
  const struct {
    std::shared_ptr<const AssistantTool> tool;
    // The dash is spelled as its three UTF-8 bytes. The space after \x94 matters: a hex escape
    // swallows every hex digit that follows it.
    std::string text;
  } cases[] = {
      {list_collections_tool(),
       "list_collections is not available \xE2\x80\x94 MongoDB tool port missing from context."},
      {sample_documents_tool(),
       "sample_documents is not available \xE2\x80\x94 MongoDB tool port missing from context."},
      {find_documents_tool(),
       "find_documents is not available \xE2\x80\x94 MongoDB tool port missing from context."},
      {list_keys_tool(), "list_keys is not available \xE2\x80\x94 Redis tool port missing from context."},
      {get_key_tool(), "get_key is not available \xE2\x80\x94 Redis tool port missing from context."},
  };
  for (const auto& c : cases) {
    PortScript script;
    // Arguments that would be refused: the missing port is answered first.
    const ToolOutcome outcome =
        c.tool->execute(Json::array(), recording_context(script, "db", DatabaseType::Postgresql));
    EXPECT_EQ(failure_text(outcome), c.text);
    EXPECT_TRUE(script.calls.empty());
  }
}

TEST(DocumentTools, ListCollectionsIgnoresItsArguments) {
  // The object names another database, "x", yet the recorded call must still say "shop": the
  // database comes from the context and an argument can't switch it.
  for (const Json& input : {Json(nullptr), Json::array({1}), Json({{"database", "x"}})}) {
    PortScript script;
    // "systemic" starts with the letters of `system` but lacks the dot, so it must stay in the
    // list and in the count.
    script.names = {"users", "systemic"};
    EXPECT_EQ(success_json(list_collections_tool()->execute(input, mongo_context(script))).dump(),
              R"({"collections":["users","systemic"],"count":2})");
    // An ASSERT, since the next line indexes `calls` and would read past the end of an empty
    // vector.
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_EQ(script.calls[0].database, "shop");
  }
}

TEST(DocumentTools, CollectionNamesAreChecked) {
  const struct {
    // The system.* check respects case and needs the dot at the right place: "System.users" passes
    // and "system.users" doesn't. For the number 5, `text` holds only the tail of the message,
    // because its start names the tool.
    Json collection;
    std::string text;  // empty: passes
  } cases[] = {
      {"users", ""},
      {"System.users", ""},
      {"orders-2024.archive", ""},
      {"system.users", "collection must not target a system.* namespace"},
      {"", "collection must not be empty"},
      {"my coll", R"(collection must match ^[A-Za-z0-9_.\-]+$ (got "my coll"))"},
      {"a$b", R"(collection must match ^[A-Za-z0-9_.\-]+$ (got "a$b"))"},
      {5, "`collection` (string)."},
  };
  for (const auto& c : cases) {
    PortScript script;
    const ToolContext context = mongo_context(script);
    // The passing cases rely on failure_text giving an empty string for an outcome that succeeded.
    const std::string sampled =
        failure_text(sample_documents_tool()->execute({{"collection", c.collection}}, context));
    const std::string found = failure_text(
        find_documents_tool()->execute({{"collection", c.collection}, {"filter", Json::object()}}, context));
    if (c.collection.is_string()) {
      EXPECT_EQ(sampled, c.text) << c.collection.dump();
      EXPECT_EQ(found, c.text) << c.collection.dump();
    } else {
      EXPECT_EQ(sampled, "sample_documents requires " + c.text);
      EXPECT_EQ(found, "find_documents requires " + c.text);
    }
    // Both tools share one script, so an accepted name leaves two calls, one from each tool, and a
    // refused name leaves none.
    EXPECT_EQ(script.calls.size(), c.text.empty() ? 2u : 0u) << c.collection.dump();
  }
}

// A whole number out of range is pulled to the nearest bound, 1 to 20 for samples and 1 to 100 for
// finds: 1000 becomes 20 and 100, 0 becomes 1 and 1. A value of the wrong kind gives the default,
// 5 or 20, instead; -1 counts as such and doesn't become 1.
TEST(DocumentTools, SampleSizeAndFindLimitAreBounded) {
  const struct {
    // A discarded value marks the case where the argument is left out altogether.
    Json value;
    std::uint64_t sample;
    std::uint64_t limit;
  } cases[] = {{Json(Json::value_t::discarded), 5, 20},
               {0, 1, 1},
               {50, 20, 50},
               {1000, 20, 100},
               {"3", 5, 20},
               {2.5, 5, 20},
               {-1, 5, 20}};
  for (const auto& c : cases) {
    PortScript script;
    const ToolContext context = mongo_context(script);
    Json sample = {{"collection", "users"}};
    Json find = {{"collection", "users"}, {"filter", Json::object()}};
    if (!c.value.is_discarded()) {
      sample["sample_size"] = c.value;
      find["limit"] = c.value;
    }
    EXPECT_EQ(success_json(sample_documents_tool()->execute(sample, context))["sample_size"], c.sample);
    EXPECT_EQ(success_json(find_documents_tool()->execute(find, context))["limit"], c.limit);
    ASSERT_EQ(script.calls.size(), 2u);
    // The answer and the port must agree on the bounded number. Samples run first, so calls[0] is
    // the sample and calls[1] the find.
    EXPECT_EQ(script.calls[0].number, c.sample) << c.value.dump();
    EXPECT_EQ(script.calls[1].number, c.limit) << c.value.dump();
  }
}

// A missing filter and a null one get different messages, and neither is taken as "match
// everything". The projection may be absent, but an explicit null is refused.
TEST(DocumentTools, FindChecksTheFilterAndTheProjection) {
  const struct {
    Json input;
    std::string text;
  } cases[] = {
      {{{"collection", "users"}}, "find_documents requires `filter` (object). Use {} for no filter."},
      {{{"collection", "users"}, {"filter", nullptr}}, "find_documents `filter` must be an object."},
      {{{"collection", "users"}, {"filter", Json::array()}}, "find_documents `filter` must be an object."},
      {{{"collection", "users"}, {"filter", Json::object()}, {"projection", nullptr}},
       "find_documents `projection` must be an object."},
  };
  for (const auto& c : cases) {
    PortScript script;
    EXPECT_EQ(failure_text(find_documents_tool()->execute(c.input, mongo_context(script))), c.text);
    EXPECT_TRUE(script.calls.empty());
  }
  PortScript script;
  script.values = {{{"_id", 1}, {"name", "a"}}};
  const Json result = success_json(find_documents_tool()->execute({{"collection", "users"},
                                                                   {"filter", {{"age", {{"$gt", 3}}}}},
                                                                   {"projection", {{"name", 1}}},
                                                                   {"limit", 1}},
                                                                  mongo_context(script)));
  // Comparing the dumped text also pins the order of the members, which isn't alphabetical.
  EXPECT_EQ(result.dump(),
            R"({"collection":"users","limit":1,"returned":1,"documents":[{"_id":1,"name":"a"}]})");
  EXPECT_EQ(script.calls[0].filter.dump(), R"({"age":{"$gt":3}})");
  EXPECT_EQ(script.calls[0].projection->dump(), R"({"name":1})");
  // The script is reused, so this call lands in calls[1]. An empty filter must reach the port as
  // {} and not as null, and an absent projection as an empty optional.
  find_documents_tool()->execute({{"collection", "users"}, {"filter", Json::object()}},
                                 mongo_context(script));
  EXPECT_EQ(script.calls[1].filter, Json::object());
  EXPECT_FALSE(script.calls[1].projection);
}

TEST(DocumentTools, LargeDocumentsAreShaped) {
  PortScript script;
  // About 100 KB of documents. The recording port returns all 100 although the default limit is
  // 20, which is what makes the result large enough to be trimmed.
  for (int i = 0; i < 100; ++i) script.values.push_back({{"i", i}, {"blob", std::string(1000, 'x')}});
  const Json result = success_json(find_documents_tool()->execute(
      {{"collection", "big"}, {"filter", Json::object()}}, mongo_context(script)));
  EXPECT_EQ(result["returned"], 100) << "the port's count stays";
  EXPECT_LT(result["documents"].size(), 100u);
  // The note names the array that lost elements, so the gap between `returned` and the documents
  // shown is explained.
  EXPECT_EQ(result["size_truncation"]["trimmed_array"]["key"], "documents");
}

// Arguments of the wrong type, or an input that is no object, fall back to the defaults without an
// error; the limit is held between 1 and 500, so 10000 becomes 500 and 0 becomes 1.
TEST(KeyTools, ListKeysDefaultsAndBounds) {
  const struct {
    Json input;
    std::string pattern;
    // An absent, empty or non-string cursor is recorded as "-". "+42" is handed on with its sign,
    // as the tool doesn't parse it.
    std::string cursor;
    std::uint64_t count;
  } cases[] = {
      {Json::object(), "*", "-", 50},
      {nullptr, "*", "-", 50},
      {Json::array({"x"}), "*", "-", 50},
      {{{"pattern", 5}, {"cursor", 42}, {"limit", "9"}}, "*", "-", 50},
      {{{"pattern", "user:*"}, {"cursor", "+42"}, {"limit", 10000}}, "user:*", "+42", 500},
      {{{"cursor", ""}, {"limit", 0}}, "*", "-", 1},
  };
  for (const auto& c : cases) {
    PortScript script;
    const Json result = success_json(list_keys_tool()->execute(c.input, redis_context(script)));
    ASSERT_EQ(script.calls.size(), 1u) << c.input.dump();
    EXPECT_EQ(script.calls[0].texts, (std::vector<std::string>{c.pattern, c.cursor})) << c.input.dump();
    EXPECT_EQ(script.calls[0].number, c.count);
    EXPECT_EQ(script.calls[0].database, "db3");
    EXPECT_EQ(result["pattern"], c.pattern);
    EXPECT_EQ(result["limit"], c.count);
  }
}

TEST(KeyTools, ListKeysWritesTtlOnlyWhereThereIsOneAndTheCursorAsNullAtTheEnd) {
  PortScript script;
  // Each entry is name, type and optional TTL; the second member of the page is the next cursor,
  // and nullopt there means the scan has ended.
  script.page = {{{"a", "string", std::nullopt}, {"b", "hash", 30}}, std::nullopt};
  EXPECT_EQ(success_json(list_keys_tool()->execute(Json::object(), redis_context(script))).dump(),
            R"({"pattern":"*","limit":50,"returned":2,"keys":[{"name":"a","key_type":"string"},)"
            R"({"name":"b","key_type":"hash","ttl_seconds":30}],"nextCursor":null})");
  // The cursor goes out as a string, the form the tool takes back: a numeric cursor is ignored.
  script.page.next_cursor = "42";
  EXPECT_EQ(success_json(list_keys_tool()->execute(Json::object(), redis_context(script)))["nextCursor"],
            "42");
}

// The check goes beyond ASCII, as the no-break space (C2 A0) is refused too. It is echoed as it
// is, while tab, newline and DEL are echoed escaped. An empty pattern is refused, though an absent
// one means "*".
TEST(KeyTools, KeysAndPatternsWithWhiteSpaceOrControlsAreRefusedQuoted) {
  const struct {
    std::shared_ptr<const AssistantTool> tool;
    Json input;
    std::string text;
  } cases[] = {
      {get_key_tool(),
       {{"key", "a\tb"}},
       R"(key must not contain whitespace or control characters (got "a\tb"))"},
      {get_key_tool(),
       {{"key", "a b"}},
       R"(key must not contain whitespace or control characters (got "a b"))"},
      {get_key_tool(),
       {{"key", "a\nb"}},
       R"(key must not contain whitespace or control characters (got "a\nb"))"},
      {get_key_tool(),
       {{"key", "a\xC2\xA0"}},
       "key must not contain whitespace or control characters (got \"a\xC2\xA0\")"},
      {get_key_tool(),
       {{"key", "a\x7F"}},
       R"(key must not contain whitespace or control characters (got "a\u{7f}"))"},
      {get_key_tool(), {{"key", ""}}, "key must not be empty"},
      {get_key_tool(), {{"key", 5}}, "get_key requires `key` (string)."},
      {get_key_tool(), Json::object(), "get_key requires `key` (string)."},
      {list_keys_tool(), {{"pattern", ""}}, "pattern must not be empty"},
      {list_keys_tool(),
       {{"pattern", "user *"}},
       R"(pattern must not contain whitespace or control characters (got "user *"))"},
  };
  for (const auto& c : cases) {
    PortScript script;
    EXPECT_EQ(failure_text(c.tool->execute(c.input, redis_context(script))), c.text) << c.input.dump();
    EXPECT_TRUE(script.calls.empty());
  }
}

TEST(KeyTools, GetKeyAnswersTheKeyAndAPortFailureNamesTheTool) {
  PortScript script;
  script.key = {"user:1", "hash", {{"name", "ada"}}};
  EXPECT_EQ(success_json(get_key_tool()->execute({{"key", "user:1"}}, redis_context(script))).dump(),
            R"({"key":"user:1","key_type":"hash","value":{"name":"ada"}})");
  EXPECT_EQ(script.calls[0].texts[0], "user:1");
  // Stays set for the rest of the test, so both tools below meet the same exception and must turn
  // it into an error outcome instead of letting it escape.
  script.fail = [] {
    throw AppError(AppErrorKind::CONN_011, "Connection lost - the database server is unreachable");
  };
  // Glob characters are allowed in a key: the port's failure in the answer shows that the key
  // passed the check.
  EXPECT_EQ(failure_text(get_key_tool()->execute({{"key", "k*?[x]"}}, redis_context(script))),
            "get_key failed [CONN_011]: Connection lost - the database server is unreachable");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "starts with".
  EXPECT_EQ(failure_text(list_keys_tool()->execute(Json::object(), redis_context(script)))
                .rfind("list_keys failed [CONN_011]", 0),
            0u);
}

// The largest 64-bit value is accepted and one more gives nullopt, so a cursor never wraps round
// to another position. Zero is a valid cursor, distinct from none.
TEST(ToolAdapters, ScanCursorsAreDecimalWithAnOptionalPlus) {
  const struct {
    std::optional<std::string> text;
    std::optional<std::uint64_t> cursor;
  } cases[] = {{std::nullopt, std::nullopt},
               {"42", 42},
               {"+42", 42},
               {"0", 0},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-1", std::nullopt},
               {"++1", std::nullopt},
               {"abc", std::nullopt},
               {"4 2", std::nullopt},
               {" 42", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_scan_cursor(c.text), c.cursor) << c.text.value_or("(none)");
}

// In a shell expression a hyphen would read as a minus, and a name can't start with a digit, so
// such names are passed as a quoted string. A dotted name is quoted as well.
TEST(ToolAdapters, CollectionsThatAreNoPlainNameAreAddressedByGetCollection) {
  EXPECT_EQ(mongo_collection_accessor("users"), "db.users");
  EXPECT_EQ(mongo_collection_accessor("_x9"), "db._x9");
  EXPECT_EQ(mongo_collection_accessor("orders-2024"), R"(db.getCollection("orders-2024"))");
  EXPECT_EQ(mongo_collection_accessor("a.b"), R"(db.getCollection("a.b"))");
  EXPECT_EQ(mongo_collection_accessor("2024"), R"(db.getCollection("2024"))");
}

}  // namespace
}  // namespace quillmere::testing
