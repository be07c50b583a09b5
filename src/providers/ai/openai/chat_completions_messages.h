#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "support/json/json.h"

namespace quillmere {

// The chat-completions request and reply bodies. Objects keep the members in the order they go
// on the wire and are sent compact.

// The full conversion with content blocks (requests that carry tools): an assistant message
// becomes its joined texts (null without any) and its "tool_calls"; a user message becomes one
// "tool" message per tool result, then its joined texts.
std::vector<Json> to_openai_messages(const std::vector<ChatMessage>& messages);
// One {"role", "content"} object per message; content blocks are ignored.
std::vector<Json> to_openai_plain_messages(const std::vector<ChatMessage>& messages);
// {"role", "content"} of one message, its content blocks ignored.
Json plain_chat_message(const ChatMessage& message);
// Texts of one message's blocks as its content: joined by a blank line.
std::string join_message_texts(const std::vector<std::string>& texts);

// {"model", "messages", "stream": true, "max_tokens" when given, "tools" when not empty}.
Json build_stream_request_body(const std::string& model, std::vector<Json> messages,
                               std::optional<std::uint32_t> max_tokens,
                               const std::vector<ToolDefinition>& tools);
// The tools as function declarations: [{"type":"function","function":{name, description,
// parameters}}], the form chat-completions services and the local model server both take.
Json function_tool_declarations(const std::vector<ToolDefinition>& tools);
// {"model", "messages", "max_tokens" when given}: the plain request, without "stream".
Json build_chat_request_body(const std::string& model, std::vector<Json> messages,
                             std::optional<std::uint32_t> max_tokens);

// choices[0].message.content when it is a string (else empty); usage when the reply has one.
ChatResponse read_chat_reply(const Json& reply, const std::string& model);

// The three counters of a chat-completions "usage" object (0 for each one missing).
TokenUsage read_openai_usage(const Json& usage);

}  // namespace quillmere
