/*
 * Translates between the chat records and the JSON the front end exchanges with them. Requests
 * come in through a table that ties keys to members; responses and stream events go out as objects
 * built key by key. The final response and the done event share token_usage_value, so usage has
 * the same shape in both.
 */
#include "services/assistant/chat_records.h"

#include <nlohmann/json.hpp>

#include "support/json/record_reader.h"

namespace quillmere {

ChatRequest JsonReader<ChatRequest>::read(const Json& node) {
  using R = ChatRequest;
  // Each entry ties a JSON key to a member and says whether it may be missing. A member added to
  // ChatRequest also needs an entry here, or it keeps its default whatever the front end sends.
  // The table is constexpr and static, so it is not rebuilt for each request.
  static constexpr auto reader = record_reader<R>(
      "ChatRequest", optional_field<&R::conversation_id>("conversation_id"),
      required_field<&R::stream_id>("stream_id"), required_field<&R::provider_type>("provider_type"),
      optional_field<&R::provider_config_id>("provider_config_id"), required_field<&R::model>("model"),
      required_field<&R::message>("message"), optional_field<&R::context>("context"),
      optional_field<&R::system_prompt>("system_prompt"), optional_field<&R::max_tokens>("max_tokens"),
      optional_field<&R::connection_id>("connection_id"), optional_field<&R::database>("database"));
  return reader.read(node);
}

Json token_usage_value(const std::optional<TokenUsage>& usage) {
  // Null instead of an empty object, so the callers can assign the result directly and their
  // "usage" key is present even when no usage is known.
  if (!usage) return Json(nullptr);
  Json out = Json::object();
  out["prompt_tokens"] = usage->prompt_tokens;
  out["completion_tokens"] = usage->completion_tokens;
  out["total_tokens"] = usage->total_tokens;
  return out;
}

Json chat_response_value(const AssistantChatResponse& response) {
  Json out = Json::object();
  out["conversation_id"] = response.conversation_id;
  out["message_id"] = response.message_id;
  out["content"] = response.content;
  out["model"] = response.model;
  out["usage"] = token_usage_value(response.usage);
  return out;
}

namespace {

Json typed(const char* type) {
  Json out = Json::object();
  out["type"] = type;
  return out;
}

}  // namespace

// Handles each event type in its own `if constexpr` branch, because the types have different
// members and a branch for another type must not be compiled. The key strings are what the front
// end matches on, so renaming a C++ member must not change them.
Json stream_event_value(const AssistantStreamEvent& event) {
  return std::visit(
      [](const auto& e) -> Json {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, stream_event::Delta>) {
          Json out = typed("delta");
          out["content"] = e.content;
          return out;
        } else if constexpr (std::is_same_v<E, stream_event::ToolUseStart>) {
          Json out = typed("tool_use_start");
          out["id"] = e.id;
          out["name"] = e.name;
          return out;
        } else if constexpr (std::is_same_v<E, stream_event::ToolUseInputDelta>) {
          Json out = typed("tool_use_input_delta");
          out["id"] = e.id;
          out["partial_json"] = e.partial_json;
          return out;
        } else if constexpr (std::is_same_v<E, stream_event::ToolUseComplete>) {
          Json out = typed("tool_use_complete");
          out["id"] = e.id;
          out["name"] = e.name;
          out["input"] = e.input;
          return out;
        } else if constexpr (std::is_same_v<E, stream_event::Done>) {
          Json out = typed("done");
          out["message_id"] = e.message_id;
          out["usage"] = token_usage_value(e.usage);
          // Unlike "usage", which is sent as null, this key is left out when there is no stop
          // reason.
          if (e.stop_reason) out["stop_reason"] = stop_reason_text(*e.stop_reason);
          return out;
        } else {
          // Takes whatever alternative the branches above did not, so a new event type needs its
          // own branch before this one; if it had a `message` member, it would otherwise go out as
          // an error.
          Json out = typed("error");
          out["message"] = e.message;
          return out;
        }
      },
      event);
}

}  // namespace quillmere
