/*
 * Runs a streamed chat-completions request and turns its server-sent events into stream events for
 * a sink. stream_chat_completion sends the body, passes the JSON payloads through
 * parse_stream_payload and closes with finish_stream. Both work on one StreamState, which gathers
 * the message id, usage, stop reason and the tool calls that arrive in pieces. Payloads must go in
 * by order of arrival and finish_stream must come last, as it takes the pending calls out of the
 * state.
 */
#include "providers/ai/openai/chat_completions_stream.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/openai/chat_completions_messages.h"
#include "providers/ai/stream_lines.h"

namespace quillmere {
namespace {

// The element's index if it fits 32 bits, else nothing: -1, 1.5 and 4294967296 are all refused.
// Unsigned values are read as such first, since one above the signed 64-bit range would not
// survive the signed read.
std::optional<std::uint32_t> call_index(const Json& element) {
  const Json* index = ai_member(element, "index");
  if (!index || !index->is_number_integer()) return std::nullopt;
  if (index->is_number_unsigned()) {
    const auto n = index->get<std::uint64_t>();
    return n <= UINT32_MAX ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt;
  }
  const auto n = index->get<std::int64_t>();
  return n >= 0 && n <= static_cast<std::int64_t>(UINT32_MAX)
             ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n))
             : std::nullopt;
}

// Adds one piece to the call with the same index. If index 0 brings an id and a name, then the
// arguments {"a": and then 1}, the events are one start and two input deltas, and the call ends up
// holding {"a":1}. An element without a usable index is dropped, as it cannot be matched to a
// call.
void tool_call_delta(StreamState& state, const Json& element, std::vector<AssistantStreamEvent>& events) {
  const auto index = call_index(element);
  if (!index) return;
  auto call = std::find_if(state.pending_tool_calls.begin(), state.pending_tool_calls.end(),
                           [&](const PendingToolCall& c) { return c.index == *index; });
  if (call == state.pending_tool_calls.end()) {
    state.pending_tool_calls.push_back(PendingToolCall{{}, {}, {}, *index, false});
    // push_back may move the elements, so the iterator is taken anew. The first id and name that
    // are not empty are kept; later pieces cannot replace them.
    call = std::prev(state.pending_tool_calls.end());
  }
  if (const std::string* id = ai_text_member(element, "id"); id && call->id.empty()) call->id = *id;
  const Json* function = ai_member(element, "function");
  const std::string* fragment = nullptr;
  if (function) {
    if (const std::string* name = ai_text_member(*function, "name"); name && call->name.empty())
      call->name = *name;
    fragment = ai_text_member(*function, "arguments");
    if (fragment) call->arguments += *fragment;
  }
  // The start waits until both id and name are known, which can take several pieces, and the flag
  // keeps it from being sent twice.
  if (!call->started && !call->id.empty() && !call->name.empty()) {
    call->started = true;
    events.push_back(stream_event::ToolUseStart{call->id, call->name});
  }
  if (fragment && !fragment->empty()) events.push_back(stream_event::ToolUseInputDelta{call->id, *fragment});
}

std::optional<StopReason> finish_reason(const std::string& text) {
  if (text == "stop") return StopReason::EndTurn;
  if (text == "length") return StopReason::MaxTokens;
  if (text == "tool_calls" || text == "function_call") return StopReason::ToolUse;
  return std::nullopt;
}

}  // namespace

std::string service_error_message(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  if (const std::string* message = ai_text_member(error, "message")) return *message;
  return ai_compact(error);
}

std::vector<AssistantStreamEvent> parse_stream_payload(StreamState& state, const Json& payload) {
  std::vector<AssistantStreamEvent> events;
  if (const Json* error = ai_member(payload, "error"); error && !error->is_null()) {
    throw AppError(AppErrorKind::AI_005, service_error_message(*error));
  }
  if (!state.message_id) {
    if (const std::string* id = ai_text_member(payload, "id")) state.message_id = *id;
  }
  // Usage is read before the check for choices, because a service can send it in a last payload
  // whose choices are empty. A later usage object replaces the earlier one.
  if (const Json* usage = ai_member(payload, "usage"); usage && usage->is_object()) {
    state.usage = read_openai_usage(*usage);
  }
  const Json* choices = ai_member(payload, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return events;
  const Json& choice = choices->front();
  if (const Json* delta = ai_member(choice, "delta")) {
    if (const std::string* content = ai_text_member(*delta, "content"); content && !content->empty()) {
      events.push_back(stream_event::Delta{*content});
    }
    if (const Json* calls = ai_member(*delta, "tool_calls"); calls && calls->is_array()) {
      for (const auto& element : *calls) tool_call_delta(state, element, events);
    }
  }
  // A null or missing reason leaves the stored one alone. A string that finish_reason does not
  // know clears it, so Done then carries no stop reason.
  if (const std::string* reason = ai_text_member(choice, "finish_reason"))
    state.stop_reason = finish_reason(*reason);
  return events;
}

std::vector<AssistantStreamEvent> finish_stream(StreamState& state) {
  std::vector<AssistantStreamEvent> events;
  if (state.finished) return events;
  state.finished = true;
  // A moved-from vector has no promised content, hence the explicit clear.
  std::vector<PendingToolCall> calls = std::move(state.pending_tool_calls);
  state.pending_tool_calls.clear();
  // Calls are completed by index, not by arrival: pieces first seen for 1 and then for 0 complete
  // as 0, 1.
  std::stable_sort(calls.begin(), calls.end(),
                   [](const PendingToolCall& a, const PendingToolCall& b) { return a.index < b.index; });
  for (auto& call : calls) {
    if (call.id.empty() && call.name.empty() && call.arguments.empty()) continue;
    Json input = Json::object();
    if (!call.arguments.empty()) {
      // The joined arguments are parsed only now, since a single piece need not be valid JSON.
      // Text that does not parse leaves the input an empty object, and the call is still
      // completed.
      Json parsed = Json::parse(call.arguments, nullptr, false);
      if (!parsed.is_discarded()) input = std::move(parsed);
    }
    events.push_back(
        stream_event::ToolUseComplete{std::move(call.id), std::move(call.name), std::move(input)});
  }
  events.push_back(stream_event::Done{state.message_id.value_or(""), state.usage, state.stop_reason});
  return events;
}

StreamEnd stream_chat_completion(const std::string& url, const std::string& authorization, const Json& body,
                                 const std::vector<HttpHeader>& extra_headers,
                                 const std::vector<HttpHeader>& default_headers, const ChatSink& sink,
                                 const StreamCancelled& cancelled) {
  std::vector<HttpHeader> headers = {{"Authorization", authorization}, {"Content-Type", "application/json"}};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  HttpRequest request = ai_request("POST", url, std::move(headers), default_headers);
  request.body = ai_compact(body);

  StreamState state;
  const auto deliver = [&](std::vector<AssistantStreamEvent> events) {
    for (auto& event : events) sink(std::move(event));
  };
  const StreamEnd end = stream_lines(request, cancelled, [&](std::string_view line) {
    const auto payload = sse_data(line);
    if (!payload) return true;
    // The end mark is not JSON, so it is checked before parsing, which would discard it and miss
    // the end.
    if (*payload == "[DONE]") {
      deliver(finish_stream(state));
      return false;
    }
    const Json parsed = Json::parse(*payload, nullptr, false);
    if (!parsed.is_discarded()) deliver(parse_stream_payload(state, parsed));
    return true;
  });
  // Closes a stream that completed without the end mark. If the mark came, the finished flag makes
  // this call deliver nothing.
  if (end == StreamEnd::Completed) deliver(finish_stream(state));
  return end;
}

}  // namespace quillmere
