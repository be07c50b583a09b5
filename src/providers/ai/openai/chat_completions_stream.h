#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "providers/support/http/http_client.h"
#include "support/json/json.h"

namespace quillmere {

// One tool call being assembled from its streamed fragments.
struct PendingToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  std::uint32_t index = 0;
  bool started = false;
};

// The state of one streamed chat-completions reply.
struct StreamState {
  std::vector<PendingToolCall> pending_tool_calls;  // in order of first appearance
  std::optional<std::string> message_id;
  std::optional<TokenUsage> usage;
  bool finished = false;
  std::optional<StopReason> stop_reason;
};

// The events of one data payload. A payload that carries an "error" object is the service
// reporting a failure inside the stream: AppError AI_005 with the service's message.
std::vector<AssistantStreamEvent> parse_stream_payload(StreamState& state, const Json& payload);

// The closing events, once: the tool calls completed by index, then "done".
std::vector<AssistantStreamEvent> finish_stream(StreamState& state);

// POSTs `body` to `url` with Authorization `authorization`, Content-Type, `extra_headers` and the
// client's `default_headers` (those not set already), and
// streams the server-sent events into `sink` until "[DONE]" or the end of the body. Throws
// AppError AI_005 (see stream_lines) or what the sink throws.
StreamEnd stream_chat_completion(const std::string& url, const std::string& authorization, const Json& body,
                                 const std::vector<HttpHeader>& extra_headers,
                                 const std::vector<HttpHeader>& default_headers, const ChatSink& sink,
                                 const StreamCancelled& cancelled);

// The message of an error object a service sent: its "message" text, the text itself, or its
// compact JSON.
std::string service_error_message(const Json& error);

}  // namespace quillmere
