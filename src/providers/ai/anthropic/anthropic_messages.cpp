/*
 * Translates between the assistant's chat types and the Messages API. build_anthropic_body turns
 * messages and tools into the request JSON. handle_anthropic_event takes the payloads of a
 * streamed reply in arrival order and returns at most one event for each, keeping what spans
 * payloads in AnthropicStreamState: message id, merged usage, stop reason and the tool calls still
 * being received. A state serves one reply, and its stopped flag tells the caller whether the end
 * was reached.
 */
#include "providers/ai/anthropic/anthropic_messages.h"

#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/openai/chat_completions_stream.h"

namespace quillmere {
namespace {

Json wire_block(const ContentBlock& block) {
  Json out = Json::object();
  if (const auto* text = std::get_if<TextBlock>(&block)) {
    out["type"] = "text";
    out["text"] = text->text;
  } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
    out["type"] = "tool_use";
    out["id"] = use->id;
    out["name"] = use->name;
    out["input"] = use->input;
  } else {
    // std::get throws on any other alternative, so a new kind of ContentBlock needs its own branch
    // above.
    const auto& result = std::get<ToolResultBlock>(block);
    out["type"] = "tool_result";
    out["tool_use_id"] = result.tool_use_id;
    out["content"] = tool_result_text(result.content);
    out["is_error"] = result.is_error;
  }
  return out;
}

// Start, delta and stop of one block carry the same index, which links them. A missing, negative
// or non-integer index counts as 0.
std::uint64_t event_index(const Json& payload) {
  const Json* index = ai_member(payload, "index");
  if (!index || !index->is_number_integer()) return 0;
  if (index->is_number_unsigned()) return index->get<std::uint64_t>();
  const auto n = index->get<std::int64_t>();
  return n >= 0 ? static_cast<std::uint64_t>(n) : 0;
}

// Tells a missing count from a reported 0, which merge_usage needs: a missing, non-integer or
// negative value gives nothing, while 0 stays 0.
std::optional<std::uint32_t> optional_count(const Json& usage, const char* key) {
  const Json* value = ai_member(usage, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return ai_count(value);
}

// Counts replace earlier ones and are not added up. If message_start reports 25 input and 1 output
// tokens and message_delta then only 15 output, the result is 25, 15 and a total of 40.
void merge_usage(AnthropicStreamState& state, const Json* usage) {
  if (!usage || !usage->is_object()) return;
  const auto input = optional_count(*usage, "input_tokens");
  const auto output = optional_count(*usage, "output_tokens");
  if (!input && !output) return;
  TokenUsage merged = state.usage.value_or(TokenUsage{});
  if (input) merged.prompt_tokens = *input;
  if (output) merged.completion_tokens = *output;
  merged.total_tokens = merged.prompt_tokens + merged.completion_tokens;
  state.usage = merged;
}

// An unknown reason gives nothing, and as the caller assigns the result, it also clears a reason
// set before.
std::optional<StopReason> stop_reason(const std::string& text) {
  if (text == "end_turn") return StopReason::EndTurn;
  if (text == "max_tokens") return StopReason::MaxTokens;
  if (text == "tool_use") return StopReason::ToolUse;
  if (text == "stop_sequence") return StopReason::StopSequence;
  return std::nullopt;
}

// The result refers into `object`, which must outlive its use, or to a static string, as a local
// one would dangle.
const std::string& text_or_empty(const Json& object, const char* key) {
  static const std::string empty;
  const std::string* text = ai_text_member(object, key);
  return text ? *text : empty;
}

}  // namespace

Json build_anthropic_body(const std::vector<ChatMessage>& messages, const std::string& model,
                          std::optional<std::uint32_t> max_tokens, bool stream,
                          const std::vector<ToolDefinition>& tools) {
  std::optional<std::string> system;
  Json wire = Json::array();
  for (const auto& message : messages) {
    // The API takes the system prompt as a top-level field and not as a message, so it is lifted
    // out wherever it stands in the list.
    if (message.role == "system") {
      system = message.content;
      continue;
    }
    Json out = Json::object();
    out["role"] = message.role;
    // When blocks are present, message.content is not sent.
    if (message.content_blocks) {
      Json blocks = Json::array();
      for (const auto& block : *message.content_blocks) blocks.push_back(wire_block(block));
      out["content"] = std::move(blocks);
    } else {
      out["content"] = message.content;
    }
    wire.push_back(std::move(out));
  }
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = std::move(wire);
  // The API requires max_tokens, so the field is written even when the caller gave none.
  body["max_tokens"] = max_tokens.value_or(2048);
  if (stream) body["stream"] = true;
  if (system) body["system"] = *system;
  if (!tools.empty()) {
    Json list = Json::array();
    for (const auto& tool : tools) {
      Json entry = Json::object();
      entry["name"] = tool.name;
      entry["description"] = tool.description;
      entry["input_schema"] = tool.input_schema;
      list.push_back(std::move(entry));
    }
    body["tools"] = std::move(list);
  }
  return body;
}

std::optional<AssistantStreamEvent> handle_anthropic_event(AnthropicStreamState& state, const Json& payload) {
  const std::string* type = ai_text_member(payload, "type");
  if (!type) return std::nullopt;
  if (*type == "error") {
    const Json* error = ai_member(payload, "error");
    throw AppError(AppErrorKind::AI_005, error ? service_error_message(*error) : ai_compact(payload));
  }
  if (*type == "message_start") {
    if (const Json* message = ai_member(payload, "message")) {
      if (const std::string* id = ai_text_member(*message, "id")) state.message_id = *id;
      merge_usage(state, ai_member(*message, "usage"));
    }
    return std::nullopt;
  }
  if (*type == "message_delta") {
    if (const Json* delta = ai_member(payload, "delta")) {
      if (const std::string* reason = ai_text_member(*delta, "stop_reason"))
        state.stop_reason = stop_reason(*reason);
    }
    merge_usage(state, ai_member(payload, "usage"));
    return std::nullopt;
  }
  const std::uint64_t index = event_index(payload);
  if (*type == "content_block_start") {
    const Json* block = ai_member(payload, "content_block");
    // Only tool calls need an entry in the state; a text block delivers its text through deltas.
    if (!block || text_or_empty(*block, "type") != "tool_use") return std::nullopt;
    PendingToolUse use{text_or_empty(*block, "id"), text_or_empty(*block, "name"), {}};
    state.pending_tool_uses[index] = use;
    return stream_event::ToolUseStart{use.id, use.name};
  }
  if (*type == "content_block_delta") {
    const Json* delta = ai_member(payload, "delta");
    if (!delta) return std::nullopt;
    const std::string& kind = text_or_empty(*delta, "type");
    if (kind == "text_delta") {
      const std::string& text = text_or_empty(*delta, "text");
      if (text.empty()) return std::nullopt;
      return stream_event::Delta{text};
    }
    if (kind == "input_json_delta") {
      const std::string* fragment = ai_text_member(*delta, "partial_json");
      const auto entry = state.pending_tool_uses.find(index);
      if (!fragment || entry == state.pending_tool_uses.end()) return std::nullopt;
      // A fragment need not be valid JSON by itself: {"city": and "Oslo"} parse only once joined,
      // so parsing waits for content_block_stop.
      entry->second.input += *fragment;
      return stream_event::ToolUseInputDelta{entry->second.id, *fragment};
    }
    return std::nullopt;
  }
  if (*type == "content_block_stop") {
    const auto entry = state.pending_tool_uses.find(index);
    if (entry == state.pending_tool_uses.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry.
    PendingToolUse use = std::move(entry->second);
    state.pending_tool_uses.erase(entry);
    // Starts as {} so that a tool called without arguments completes with an empty object. Input
    // that does not parse gives the same, as this form of parse returns a discarded value instead
    // of throwing.
    Json input = Json::object();
    if (!use.input.empty()) {
      Json parsed = Json::parse(use.input, nullptr, false);
      if (!parsed.is_discarded()) input = std::move(parsed);
    }
    return stream_event::ToolUseComplete{std::move(use.id), std::move(use.name), std::move(input)};
  }
  if (*type == "message_stop") {
    state.stopped = true;
    // Usage and stop reason come from earlier payloads, so those must have gone through the same
    // state before this one.
    return stream_event::Done{state.message_id.value_or(""), state.usage, state.stop_reason};
  }
  return std::nullopt;
}

}  // namespace quillmere
