/*
 * Prepares a stored conversation for sending to a provider. synthesize_orphan_results takes and
 * returns messages in their stored form, so it belongs before history_to_chat_messages, which
 * turns them into provider messages and is where the synthetic results become user messages. Both
 * work on copies and leave the given history unchanged.
 */
#include "services/assistant/chat_history.h"

#include <fmt/format.h>

#include <set>

namespace quillmere {

namespace {

bool is_tool_result(const ContentBlock& block) { return std::holds_alternative<ToolResultBlock>(block); }

std::string interrupted_text(const std::string& tool_name) {
  return fmt::format(
      "Previous tool call '{}' was interrupted (likely Stop button pressed mid-loop or app restarted before "
      "the "
      "result was persisted). Treat as no result \xE2\x80\x94 do not retry blindly; ask the user what to do "
      "next.",
      tool_name);
}

}  // namespace

ChatMessage chat_message_from_blocks(std::string role, std::vector<ContentBlock> blocks) {
  std::string content;
  // A flag instead of a test for empty content, so an empty text block still counts: the texts ""
  // and "a" give "\n\na".
  bool first = true;
  for (const auto& block : blocks) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
      if (!first) content += "\n\n";
      content += text->text;
      first = false;
    }
  }
  // The blocks are moved only now, because the loop above still reads them.
  return {std::move(role), std::move(content), std::move(blocks)};
}

std::vector<ConversationMessage> synthesize_orphan_results(const std::vector<ConversationMessage>& history,
                                                           UtcDateTime now) {
  // Ids are collected over the whole history first, so a call counts as answered wherever its
  // result stands, in the same answer or in a later message.
  std::set<std::string> answered;
  for (const auto& message : history) {
    if (!message.blocks) continue;
    for (const auto& block : *message.blocks) {
      if (const auto* result = std::get_if<ToolResultBlock>(&block)) answered.insert(result->tool_use_id);
    }
  }
  std::vector<ConversationMessage> out;
  out.reserve(history.size());
  for (const auto& message : history) {
    out.push_back(message);
    if (message.role != MessageRole::Assistant || !message.blocks) continue;
    std::vector<ContentBlock> results;
    for (const auto& block : *message.blocks) {
      const auto* use = std::get_if<ToolUseBlock>(&block);
      if (use == nullptr || answered.count(use->id) != 0) continue;
      // The result repeats the call's id, which is what pairs the two, and `true` marks it as an
      // error.
      results.push_back(ToolResultBlock{use->id, ToolResultText{interrupted_text(use->name)}, true});
    }
    if (results.empty()) continue;
    ConversationMessage synthetic;
    // An answer "m7" gets the synthetic message "synth-orphan-m7", placed directly after it. Its
    // content is not set here, since the conversion rebuilds content from the blocks.
    synthetic.id = "synth-orphan-" + message.id;
    synthetic.conversation_id = message.conversation_id;
    synthetic.role = MessageRole::User;
    synthetic.blocks = std::move(results);
    synthetic.created_at = now;
    out.push_back(std::move(synthetic));
  }
  return out;
}

std::vector<ChatMessage> history_to_chat_messages(const std::vector<ConversationMessage>& history) {
  std::vector<ChatMessage> out;
  for (const auto& message : history) {
    const std::string role(message_role_text(message.role));
    if (!message.blocks) {
      out.push_back({role, message.content, std::nullopt});
    } else if (message.role != MessageRole::Assistant) {
      out.push_back(chat_message_from_blocks(role, *message.blocks));
    } else {
      const auto& blocks = *message.blocks;
      // Cuts the answer into maximal runs of results and non-results: [Text, ToolUse, ToolResult,
      // Text] becomes assistant [Text, ToolUse], user [ToolResult], assistant [Text]. An answer
      // with an empty block list yields no message.
      for (auto run = blocks.begin(); run != blocks.end();) {
        const bool results = is_tool_result(*run);
        // The block at `run` matches its own kind, so `end` moves at least one step and the outer
        // loop finishes.
        auto end = run;
        while (end != blocks.end() && is_tool_result(*end) == results) ++end;
        out.push_back(chat_message_from_blocks(results ? "user" : "assistant", {run, end}));
        run = end;
      }
    }
  }
  return out;
}

}  // namespace quillmere
