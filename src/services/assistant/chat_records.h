#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/ai/ai_provider_type.h"
#include "domain/ai/ai_stream_event.h"
#include "services/assistant/schema_context.h"
#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

// One chat turn as the front end asks for it (argument "request" of assistant_chat_send).
struct ChatRequest {
  std::optional<std::string> conversation_id;  // none: a new conversation
  std::string stream_id;                       // the event channel and the cancel handle
  AiProviderType provider_type = AiProviderType::OpenAi;
  std::optional<std::string> provider_config_id;
  std::string model;
  std::string message;
  std::optional<SchemaContext> context;  // written into the prompt without tools only
  std::optional<std::string> system_prompt;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> connection_id;  // offers the tools and scopes the conversation
  std::optional<std::string> database;
};

// What assistant_chat_send answers once the turn is stored.
struct AssistantChatResponse {
  std::string conversation_id;
  std::string message_id;  // the stored answer
  std::string content;
  std::string model;
  std::optional<TokenUsage> usage;
};

// Snake-case keys, optional ones absent or null; a missing required key fails with "missing field
// `{}`", a provider type outside the list with the reader's message.
template <>
struct JsonReader<ChatRequest> {
  static ChatRequest read(const Json& node);
};

// {"prompt_tokens","completion_tokens","total_tokens"}, or null.
Json token_usage_value(const std::optional<TokenUsage>& usage);
// {"conversation_id","message_id","content","model","usage"}.
Json chat_response_value(const AssistantChatResponse& response);
// The front end's form of a stream event, "type" first: {"type":"delta","content"},
// {"type":"tool_use_start","id","name"}, {"type":"tool_use_input_delta","id","partial_json"},
// {"type":"tool_use_complete","id","name","input"}, {"type":"done","message_id","usage"[,"stop_reason"]},
// {"type":"error","message"}.
Json stream_event_value(const AssistantStreamEvent& event);

}  // namespace quillmere
