/*
 * Exercises the two steps between stored conversation messages and what a provider is sent. One
 * splits a stored assistant answer, which keeps its tool results inline, into alternating
 * assistant and user messages; the other adds results for tool calls that never got one. Both
 * tests build their histories from the same small helpers.
 */
#include "services/assistant/chat_history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "repositories/assistant/content_blocks_json.h"

namespace quillmere {
namespace {

const UtcDateTime kNow = UtcDateTime{} + std::chrono::seconds(1781782200);

ConversationMessage message(std::string id, MessageRole role, std::string content,
                            std::optional<std::vector<ContentBlock>> blocks = std::nullopt) {
  return {
      std::move(id), std::make_shared<const std::string>("c"), role, std::move(content), std::move(blocks),
      kNow};
}

ToolUseBlock use(std::string id) { return {std::move(id), "list_tables", Json::object()}; }
ToolResultBlock result(std::string id) { return {std::move(id), ToolResultText{"ok"}, false}; }

// Gives one line per message as role:content:blocks, so one comparison covers order and values. No
// block list prints as "-" and an empty list as "[]", which keeps the two apart.
std::string roles_and_blocks(const std::vector<ChatMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    out += m.role + ":" + m.content + ":" +
           (m.content_blocks ? write_content_blocks_json(*m.content_blocks) : "-") + "\n";
  }
  return out;
}

TEST(ChatHistoryTest, AssistantAnswersAreCutIntoTheMessagesTheProviderSaw) {
  // The second message holds text, call, result and more text in one row. It is cut around the
  // result into three messages, and the last takes its content from its own blocks: "" and "two"
  // joined by a blank line give "\n\ntwo".
  const std::vector<ConversationMessage> history = {
      message("u1", MessageRole::User, "how many?"),
      message("a1", MessageRole::Assistant, "one\n\ntwo",
              std::vector<ContentBlock>{TextBlock{"one"}, use("t1"), result("t1"), TextBlock{""},
                                        TextBlock{"two"}}),
      message("u2", MessageRole::User, "", std::vector<ContentBlock>{}),
  };
  EXPECT_EQ(roles_and_blocks(history_to_chat_messages(history)),
            "user:how many?:-\n"
            "assistant:one:[{\"kind\":\"text\",\"text\":\"one\"},{\"kind\":\"tool_use\",\"tool_use\":{\"id\":"
            "\"t1\","
            "\"name\":\"list_tables\",\"input\":{}}}]\n"
            "user::[{\"kind\":\"tool_result\",\"tool_result\":{\"tool_use_id\":\"t1\",\"content\":{\"kind\":"
            "\"text\","
            "\"text\":\"ok\"},\"is_error\":false}}]\n"
            "assistant:\n\ntwo:[{\"kind\":\"text\",\"text\":\"\"},{\"kind\":\"text\",\"text\":\"two\"}]\n"
            "user::[]\n");
}

TEST(ChatHistoryTest, CallsWithoutAResultAnywhereGetAnInterruptedResult) {
  // The result for t2 comes in a later message, so only t1 and t3 count as unanswered. Their
  // results share one user message placed directly after the message with the calls, ahead of u1.
  const std::vector<ConversationMessage> history = {
      message("a1", MessageRole::Assistant, "", std::vector<ContentBlock>{use("t1"), use("t2"), use("t3")}),
      message("u1", MessageRole::User, "", std::vector<ContentBlock>{result("t2")}),
      message("a2", MessageRole::Assistant, "done", std::vector<ContentBlock>{TextBlock{"done"}}),
  };
  const auto out = synthesize_orphan_results(history, kNow + std::chrono::seconds(5));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].id, "a1");
  EXPECT_EQ(out[1].id, "synth-orphan-a1");
  EXPECT_EQ(out[1].role, MessageRole::User);
  EXPECT_EQ(out[1].content, "");
  EXPECT_EQ(*out[1].conversation_id, "c");
  // The time is the one passed in, five seconds after that of the message with the calls.
  EXPECT_EQ(out[1].created_at, kNow + std::chrono::seconds(5));
  ASSERT_TRUE(out[1].blocks);
  ASSERT_EQ(out[1].blocks->size(), 2u);
  const auto& first = std::get<ToolResultBlock>((*out[1].blocks)[0]);
  EXPECT_EQ(first.tool_use_id, "t1");
  EXPECT_TRUE(first.is_error);
  EXPECT_EQ(
      std::get<ToolResultText>(first.content).text,
      "Previous tool call 'list_tables' was interrupted (likely Stop button pressed mid-loop or app "
      "restarted "
      "before the result was persisted). Treat as no result \xE2\x80\x94 do not retry blindly; ask the user "
      "what to do next.");
  EXPECT_EQ(std::get<ToolResultBlock>((*out[1].blocks)[1]).tool_use_id, "t3");
  EXPECT_EQ(out[2].id, "u1");
  EXPECT_EQ(out[3].id, "a2");
}

}  // namespace
}  // namespace quillmere
