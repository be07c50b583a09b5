/*
 * Pins the JSON that enters and leaves a chat turn and the small calculations beside it: reading
 * requests, writing stream events and the response, cutting a title from a message, and adding up
 * token usage. Written JSON is compared as text, so the order of members counts as well as their
 * values.
 */
#include "services/assistant/chat_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/assistant/conversation_title.h"
#include "services/assistant/turn_answer.h"
#include "support/json/json_read_error.h"

namespace quillmere {
namespace {

// Returns the exception's text, or "<read>" when the request was accepted, so a test can assert a
// refusal without knowing its wording. A syntax error in `text` would also count as a refusal, so
// callers must pass well-formed JSON.
std::string read_failure(const std::string& text) {
  try {
    read_json<ChatRequest>(Json::parse(text));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<read>";
}

TEST(ChatRecords, RequestReadsOptionalsAsAbsentOrNull) {
  const ChatRequest bare = read_json<ChatRequest>(
      Json::parse(R"({"stream_id":"s","provider_type":"ollama","model":"m","message":"hi"})"));
  EXPECT_EQ(bare.provider_type, AiProviderType::Ollama);
  EXPECT_FALSE(bare.conversation_id || bare.context || bare.max_tokens || bare.connection_id ||
               bare.database);
  // Null reads the same as a member left out, and the unknown member `x` is ignored.
  const ChatRequest nulls = read_json<ChatRequest>(Json::parse(
      R"({"conversation_id":null,"stream_id":"s","provider_type":"custom","provider_config_id":null,"model":"m",)"
      R"("message":"hi","context":null,"system_prompt":null,"max_tokens":null,"connection_id":null,"database":null,"x":1})"));
  EXPECT_FALSE(nulls.conversation_id || nulls.context || nulls.system_prompt || nulls.connection_id);
  // The context comes as arrays read by position: database then tables, and for a column its name,
  // type, nullable and primary key. The table itself is an object, so both forms can be mixed.
  const ChatRequest full = read_json<ChatRequest>(Json::parse(
      R"({"stream_id":"s","provider_type":"openai","model":"m","message":"hi","max_tokens":512,"database":"d",)"
      R"("context":["shop",[{"name":"users","columns":[["id","integer",false,true]]}]]})"));
  ASSERT_TRUE(full.context);
  EXPECT_EQ(full.context->database, "shop");
  EXPECT_EQ(full.context->tables.at(0).columns.at(0).data_type, "integer");
  EXPECT_EQ(full.max_tokens, 512u);
}

TEST(ChatRecords, RequestRefusesMissingAndMistypedMembers) {
  for (const char* key : {"stream_id", "provider_type", "model", "message"}) {
    // The request is rebuilt on each pass, so exactly one member is missing at a time.
    Json request = Json::parse(R"({"stream_id":"s","provider_type":"ollama","model":"m","message":"hi"})");
    request.erase(key);
    EXPECT_NE(read_failure(request.dump()).find(std::string("missing field `") + key + "`"),
              std::string::npos)
        << key;
  }
  EXPECT_NE(read_failure(R"({"stream_id":"s","provider_type":"acme","model":"m","message":"hi"})"), "<read>");
  // A negative count must be refused and not wrap round to a huge unsigned value.
  EXPECT_NE(read_failure(
                R"({"stream_id":"s","provider_type":"openai","model":"m","message":"hi","max_tokens":-1})"),
            "<read>");
  EXPECT_NE(
      read_failure(R"({"stream_id":"s","provider_type":"openai","model":"m","message":"hi","context":["d"]})")
          .find("struct SchemaContext with 2 elements"),
      std::string::npos);
  EXPECT_NE(
      read_failure(R"({"stream_id":"s","provider_type":"openai","model":"m","message":"hi","context":7})")
          .find("struct SchemaContext"),
      std::string::npos);
}

TEST(ChatRecords, StreamEventsKeepTheirMemberOrder) {
  struct Case {
    AssistantStreamEvent event;
    std::string json;
  };
  // An absent usage is written as null, while an absent stop reason is left out altogether. The
  // partial input is a fragment such as {"a, which need not be valid JSON by itself.
  const Case cases[] = {
      {stream_event::Delta{"hi"}, R"({"type":"delta","content":"hi"})"},
      {stream_event::ToolUseStart{"c1", "list_tables"},
       R"({"type":"tool_use_start","id":"c1","name":"list_tables"})"},
      {stream_event::ToolUseInputDelta{"c1", "{\"a"},
       R"({"type":"tool_use_input_delta","id":"c1","partial_json":"{\"a"})"},
      {stream_event::ToolUseComplete{"c1", "list_tables", Json::object()},
       R"({"type":"tool_use_complete","id":"c1","name":"list_tables","input":{}})"},
      {stream_event::Done{"m1", std::nullopt, std::nullopt},
       R"({"type":"done","message_id":"m1","usage":null})"},
      {stream_event::Done{"m1", TokenUsage{1, 2, 3}, StopReason::Cancelled},
       R"({"type":"done","message_id":"m1","usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},)"
       R"("stop_reason":"cancelled"})"},
      {stream_event::Error{"[AI_005] boom"}, R"({"type":"error","message":"[AI_005] boom"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_event_value(c.event).dump(), c.json);
  EXPECT_EQ(chat_response_value({"c", "m", "text", "gpt", std::nullopt}).dump(),
            R"({"conversation_id":"c","message_id":"m","content":"text","model":"gpt","usage":null})");
}

TEST(ChatRecords, TitlesAreCutOnACharacterBoundary) {
  const std::string fifty(50, 'a');
  struct Case {
    std::string message;
    std::string title;
  };
  // The limit is 50 bytes after trimming, not counting the dots. Fifty letters stay whole, and 51
  // become 50 plus "...". After 47 letters a three-byte character ends exactly at byte 50 and is
  // kept.
  const Case cases[] = {
      {"  Which orders shipped late?\n", "Which orders shipped late?"},
      {"\xE3\x80\x80" + fifty + "\xE3\x80\x80", fifty},
      {fifty + "b", fifty + "..."},
      // A three-byte character over bytes 49 to 51 is left out whole.
      {std::string(48, 'a') + "\xE2\x82\xAC" + "tail", std::string(48, 'a') + "..."},
      {std::string(47, 'a') + "\xE2\x82\xAC" + "tail", std::string(47, 'a') + "\xE2\x82\xAC" + "..."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(make_conversation_title(c.message), c.title) << c.message;
}

TEST(ChatRecords, UsageAddsUp) {
  std::optional<TokenUsage> total;
  add_usage(total, std::nullopt);
  EXPECT_FALSE(total);
  // The first usage is taken over as it stands: the total stays 99 and is not recomputed as 10 +
  // 5.
  add_usage(total, TokenUsage{10, 5, 99});
  EXPECT_EQ(total, (TokenUsage{10, 5, 99}));
  total = TokenUsage{10, 5, 15};
  add_usage(total, std::nullopt);
  add_usage(total, TokenUsage{20, 7, 27});
  EXPECT_EQ(total, (TokenUsage{30, 12, 42}));
  // 30 + 0xFFFFFFF0 would wrap to 14 in 32 bits; the sum stops at the largest value instead.
  add_usage(total, TokenUsage{0xFFFFFFF0u, 0, 0});
  EXPECT_EQ(total->prompt_tokens, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace quillmere
