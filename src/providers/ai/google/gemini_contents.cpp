/*
 * Translates between the application's chat types and Gemini's JSON. build_gemini_body turns
 * messages, blocks and tools into a request body. For a streamed reply, the caller keeps one
 * GeminiStreamState, passes each payload to handle_gemini_chunk in order, and calls
 * finish_gemini_stream at the end. The chunks yield text and tool events at once, while the
 * response id, usage and finish reason gather in the state for the closing event.
 */
#include "providers/ai/google/gemini_contents.h"

#include <map>
#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/openai/chat_completions_stream.h"

namespace quillmere {
namespace {

// Gemini calls the assistant's side "model"; other roles pass through unchanged.
std::string gemini_role(const std::string& role) { return role == "assistant" ? "model" : role; }

Json text_part(const std::string& text) {
  Json part = Json::object();
  part["text"] = text;
  return part;
}

// Maps the role here, so callers pass the message's own role.
Json content(const std::string& role, Json parts) {
  Json out = Json::object();
  out["role"] = gemini_role(role);
  out["parts"] = std::move(parts);
  return out;
}

// Gives nothing for an empty text block, which the caller then leaves out. `names` maps tool-use
// ids to tool names: a function response must name its function, but the result block is matched
// by id.
std::optional<Json> block_part(const ContentBlock& block, const std::map<std::string, std::string>& names) {
  if (const auto* text = std::get_if<TextBlock>(&block)) {
    if (text->text.empty()) return std::nullopt;
    return text_part(text->text);
  }
  if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
    Json call = Json::object();
    call["name"] = use->name;
    call["args"] = use->input;
    if (!use->id.empty()) call["id"] = use->id;
    Json part = Json::object();
    part["functionCall"] = std::move(call);
    return part;
  }
  const auto& result = std::get<ToolResultBlock>(block);
  const auto name = names.find(result.tool_use_id);
  // The response has to be an object, so anything else is wrapped under "result": the text 42
  // becomes {"result":"42"} and the array [1,2] becomes {"result":[1,2]}. An object such as
  // {"a":1} goes as it is.
  Json response;
  if (const auto* text = std::get_if<ToolResultText>(&result.content)) {
    response = Json::object();
    response["result"] = text->text;
  } else if (const Json& value = std::get<ToolResultJson>(result.content).value; value.is_object()) {
    response = value;
  } else {
    response = Json::object();
    response["result"] = value;
  }
  Json function_response = Json::object();
  // A result whose id matches no tool use in the conversation is sent with an empty name.
  function_response["name"] = name == names.end() ? std::string() : name->second;
  function_response["response"] = std::move(response);
  if (!result.tool_use_id.empty()) function_response["id"] = result.tool_use_id;
  Json part = Json::object();
  part["functionResponse"] = std::move(function_response);
  return part;
}

}  // namespace

TokenUsage read_gemini_usage(const Json& usage) {
  return TokenUsage{ai_count(ai_member(usage, "promptTokenCount")),
                    ai_count(ai_member(usage, "candidatesTokenCount")),
                    ai_count(ai_member(usage, "totalTokenCount"))};
}

// Works in two passes over the messages: the first collects tool names, the second builds the
// contents. The remaining members are added only when there is something to put in them.
Json build_gemini_body(const std::vector<ChatMessage>& messages, std::optional<std::uint32_t> max_tokens,
                       bool with_blocks, const std::vector<ToolDefinition>& tools) {
  std::map<std::string, std::string> names;
  // Names come from the whole conversation before any block is converted, so a result finds its
  // call wherever it stands. If an id occurs twice, the later name wins.
  if (with_blocks) {
    for (const auto& message : messages) {
      if (!message.content_blocks) continue;
      for (const auto& block : *message.content_blocks) {
        if (const auto* use = std::get_if<ToolUseBlock>(&block)) names[use->id] = use->name;
      }
    }
  }
  Json contents = Json::array();
  const ChatMessage* system = nullptr;
  for (const auto& message : messages) {
    // System messages never enter "contents". The first is kept for "systemInstruction" and later
    // ones are dropped.
    if (message.role == "system") {
      if (!system) system = &message;
      continue;
    }
    // Without `with_blocks`, a message is sent as its `content` text even if it also has blocks.
    if (!with_blocks || !message.content_blocks) {
      contents.push_back(content(message.role, Json::array({text_part(message.content)})));
      continue;
    }
    Json parts = Json::array();
    for (const auto& block : *message.content_blocks) {
      if (auto part = block_part(block, names)) parts.push_back(std::move(*part));
    }
    // A message whose blocks were all empty text is left out, so no entry with an empty "parts"
    // array is sent.
    if (!parts.empty()) contents.push_back(content(message.role, std::move(parts)));
  }
  Json body = Json::object();
  body["contents"] = std::move(contents);
  if (system) {
    Json instruction = Json::object();
    instruction["parts"] = Json::array({text_part(system->content)});
    body["systemInstruction"] = std::move(instruction);
  }
  if (max_tokens) {
    Json config = Json::object();
    config["maxOutputTokens"] = *max_tokens;
    body["generationConfig"] = std::move(config);
  }
  if (!tools.empty()) {
    Json declarations = Json::array();
    for (const auto& tool : tools) {
      Json declaration = Json::object();
      declaration["name"] = tool.name;
      declaration["description"] = tool.description;
      declaration["parameters"] = tool.input_schema;
      declarations.push_back(std::move(declaration));
    }
    // All declarations share one entry of "tools", rather than one entry per tool.
    Json entry = Json::object();
    entry["functionDeclarations"] = std::move(declarations);
    body["tools"] = Json::array({std::move(entry)});
  }
  return body;
}

// A payload with the text "Hi" and a call without an id gives Delta, ToolUseStart with "call_1",
// ToolUseInputDelta if there are arguments, and ToolUseComplete, in that order.
std::vector<AssistantStreamEvent> handle_gemini_chunk(GeminiStreamState& state, const Json& payload) {
  std::vector<AssistantStreamEvent> events;
  // Tested first, so a failing payload changes no state. A null "error" counts as none.
  if (const Json* error = ai_member(payload, "error"); error && !error->is_null()) {
    throw AppError(AppErrorKind::AI_005, service_error_message(*error));
  }
  // The first id seen is kept, whereas usage below is replaced by each later report.
  if (!state.response_id) {
    if (const std::string* id = ai_text_member(payload, "responseId")) state.response_id = *id;
  }
  // Read before the return for missing candidates, so a payload that carries nothing but usage
  // still counts.
  if (const Json* usage = ai_member(payload, "usageMetadata"); usage && usage->is_object()) {
    state.usage = read_gemini_usage(*usage);
  }
  const Json* candidates = ai_member(payload, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return events;
  // Further candidates are ignored.
  const Json& candidate = candidates->front();
  const Json* content = ai_member(candidate, "content");
  const Json* parts = content ? ai_member(*content, "parts") : nullptr;
  if (parts && parts->is_array()) {
    for (const auto& part : *parts) {
      if (const std::string* text = ai_text_member(part, "text"); text && !text->empty()) {
        events.push_back(stream_event::Delta{*text});
      }
      const Json* call = ai_member(part, "functionCall");
      if (!call) continue;
      // Remembered for the end of the stream, where it decides the stop reason.
      state.function_call_seen = true;
      const std::string* name = ai_text_member(*call, "name");
      const Json* args_member = ai_member(*call, "args");
      // A call without "args" completes with an empty object, not null.
      Json args = args_member ? *args_member : Json::object();
      std::string id;
      // Calls need an id so that results can be matched to them. The counter rises before use and
      // only for ids made here, so the first is "call_1" and the numbers do not repeat within a
      // stream.
      if (const std::string* given = ai_text_member(*call, "id")) {
        id = *given;
      } else {
        id = "call_" + std::to_string(++state.call_counter);
      }
      const std::string name_text = name ? *name : std::string();
      events.push_back(stream_event::ToolUseStart{id, name_text});
      const std::string json_text = ai_compact(args);
      // Empty arguments send no input delta; ToolUseComplete carries the arguments in either case.
      if (!json_text.empty() && json_text != "{}")
        events.push_back(stream_event::ToolUseInputDelta{id, json_text});
      events.push_back(stream_event::ToolUseComplete{id, name_text, std::move(args)});
    }
  }
  if (const std::string* reason = ai_text_member(candidate, "finishReason")) state.finish_reason = *reason;
  return events;
}

// The flag makes a second call return no events, so a consumer cannot see two endings.
std::vector<AssistantStreamEvent> finish_gemini_stream(GeminiStreamState& state) {
  if (state.finished) return {};
  state.finished = true;
  std::optional<StopReason> reason;
  // A call seen earlier outranks the finish reason: "STOP" after a function call still gives
  // ToolUse, so the caller knows to run the tool. With neither a call nor a reason, the stop
  // reason stays empty.
  if (state.function_call_seen) {
    reason = StopReason::ToolUse;
  } else if (state.finish_reason) {
    reason = *state.finish_reason == "MAX_TOKENS" ? StopReason::MaxTokens : StopReason::EndTurn;
  }
  std::vector<AssistantStreamEvent> events;
  events.push_back(stream_event::Done{state.response_id.value_or(""), state.usage, reason});
  return events;
}

}  // namespace quillmere
