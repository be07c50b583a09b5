/*
 * Builds chat-completions request bodies from messages and tools, and reads a whole reply back
 * into a ChatResponse. A request takes two steps: a converter makes a list of JSON messages, then
 * a body builder moves that list in beside the model and the optional limit. The helpers for plain
 * messages, joined texts and tool declarations also serve the Ollama conversion, so a change to
 * their output changes both request forms. Nothing is kept between calls.
 */
#include "providers/ai/openai/chat_completions_messages.h"

#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"

namespace quillmere {
namespace {

Json assistant_message(const std::vector<ContentBlock>& blocks) {
  std::vector<std::string> texts;
  Json calls = Json::array();
  for (const auto& block : blocks) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
      texts.push_back(text->text);
    } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
      Json function = Json::object();
      function["name"] = use->name;
      // The arguments travel as a string holding JSON, so an input object with "a" set to 1 is
      // sent as the text {"a":1} and not as a nested object.
      function["arguments"] = ai_compact(use->input);
      Json call = Json::object();
      call["id"] = use->id;
      call["type"] = "function";
      call["function"] = std::move(function);
      calls.push_back(std::move(call));
    }
  }
  Json out = Json::object();
  out["role"] = "assistant";
  // A message made of calls alone has null content, while a single empty text block is enough to
  // give an empty string instead.
  out["content"] = texts.empty() ? Json(nullptr) : Json(join_message_texts(texts));
  if (!calls.empty()) out["tool_calls"] = std::move(calls);
  return out;
}

// Tool messages go out at once and texts wait for the end, because the service expects results
// right after the assistant message that made the calls. The blocks text A, result 1, result 2,
// text B become two tool messages, then one user message with A and B. An empty block list adds
// nothing.
void append_user_messages(const std::vector<ContentBlock>& blocks, std::vector<Json>& out) {
  std::vector<std::string> texts;
  for (const auto& block : blocks) {
    if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      Json tool = Json::object();
      tool["role"] = "tool";
      tool["tool_call_id"] = result->tool_use_id;
      tool["content"] = tool_result_text(result->content);
      out.push_back(std::move(tool));
    } else if (const auto* text = std::get_if<TextBlock>(&block)) {
      texts.push_back(text->text);
    }
  }
  if (texts.empty()) return;
  Json user = Json::object();
  user["role"] = "user";
  user["content"] = join_message_texts(texts);
  out.push_back(std::move(user));
}

// Takes the list by value and moves each message out, so long contents are not copied when the
// caller moves its list in.
Json messages_array(std::vector<Json> messages) {
  Json out = Json::array();
  for (auto& m : messages) out.push_back(std::move(m));
  return out;
}

}  // namespace

std::string join_message_texts(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator goes between texts, so a single text stays as it is. An empty text still takes
    // its place: "a" followed by "" ends in two line feeds.
    if (i > 0) out += "\n\n";
    out += texts[i];
  }
  return out;
}

Json plain_chat_message(const ChatMessage& message) {
  Json out = Json::object();
  out["role"] = message.role;
  out["content"] = message.content;
  return out;
}

std::vector<Json> to_openai_messages(const std::vector<ChatMessage>& messages) {
  std::vector<Json> out;
  for (const auto& message : messages) {
    // Blocks replace the plain content for assistant and user messages alone. When they are
    // present but empty, the content string is not used in their place.
    if (!message.content_blocks || (message.role != "assistant" && message.role != "user")) {
      out.push_back(plain_chat_message(message));
    } else if (message.role == "assistant") {
      out.push_back(assistant_message(*message.content_blocks));
    } else {
      append_user_messages(*message.content_blocks, out);
    }
  }
  return out;
}

std::vector<Json> to_openai_plain_messages(const std::vector<ChatMessage>& messages) {
  std::vector<Json> out;
  out.reserve(messages.size());
  for (const auto& message : messages) out.push_back(plain_chat_message(message));
  return out;
}

Json build_stream_request_body(const std::string& model, std::vector<Json> messages,
                               std::optional<std::uint32_t> max_tokens,
                               const std::vector<ToolDefinition>& tools) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages_array(std::move(messages));
  body["stream"] = true;
  // Tests presence, not value, so a limit of 0 is sent too.
  if (max_tokens) body["max_tokens"] = *max_tokens;
  if (!tools.empty()) body["tools"] = function_tool_declarations(tools);
  return body;
}

Json function_tool_declarations(const std::vector<ToolDefinition>& tools) {
  Json list = Json::array();
  for (const auto& tool : tools) {
    Json function = Json::object();
    function["name"] = tool.name;
    function["description"] = tool.description;
    function["parameters"] = tool.input_schema;
    Json entry = Json::object();
    entry["type"] = "function";
    entry["function"] = std::move(function);
    list.push_back(std::move(entry));
  }
  return list;
}

Json build_chat_request_body(const std::string& model, std::vector<Json> messages,
                             std::optional<std::uint32_t> max_tokens) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages_array(std::move(messages));
  if (max_tokens) body["max_tokens"] = *max_tokens;
  return body;
}

TokenUsage read_openai_usage(const Json& usage) {
  return TokenUsage{ai_count(ai_member(usage, "prompt_tokens")),
                    ai_count(ai_member(usage, "completion_tokens")),
                    ai_count(ai_member(usage, "total_tokens"))};
}

ChatResponse read_chat_reply(const Json& reply, const std::string& model) {
  ChatResponse response;
  response.model = model;
  const Json* choices = ai_member(reply, "choices");
  // Only the first choice is read, and front() needs a non-empty array. A reply with missing or
  // empty choices gives a response without content, not an error.
  if (choices && choices->is_array() && !choices->empty()) {
    if (const Json* message = ai_member(choices->front(), "message")) {
      if (const std::string* content = ai_text_member(*message, "content")) response.content = *content;
    }
  }
  if (const Json* usage = ai_member(reply, "usage")) response.usage = read_openai_usage(*usage);
  return response;
}

}  // namespace quillmere
