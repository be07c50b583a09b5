#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "domain/ai/chat_message.h"

namespace quillmere {

// Token counts of one model call; a count the service does not report is 0.
struct TokenUsage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::uint32_t total_tokens = 0;

  bool operator==(const TokenUsage&) const = default;
};

// Why a streamed reply ended. The clients produce the first four; cancelled is the assistant's.
enum class StopReason : std::uint8_t { EndTurn, MaxTokens, ToolUse, StopSequence, Cancelled };

std::string_view stop_reason_text(StopReason reason);

namespace stream_event {
struct Delta {
  std::string content;
};
struct ToolUseStart {
  std::string id;
  std::string name;
};
struct ToolUseInputDelta {
  std::string id;
  std::string partial_json;
};
struct ToolUseComplete {
  std::string id;
  std::string name;
  Json input;
};
struct Done {
  std::string message_id;
  std::optional<TokenUsage> usage;
  std::optional<StopReason> stop_reason;
};
struct Error {
  std::string message;
};
}  // namespace stream_event

// One event of a streamed reply, in the order of the variants' type texts: "delta",
// "tool_use_start", "tool_use_input_delta", "tool_use_complete", "done", "error".
using AssistantStreamEvent =
    std::variant<stream_event::Delta, stream_event::ToolUseStart, stream_event::ToolUseInputDelta,
                 stream_event::ToolUseComplete, stream_event::Done, stream_event::Error>;

// The receiver of a streaming call's events: called on the calling task, once per event, in
// order; the stream is not read while it runs, so it must not block for long.
using ChatSink = std::function<void(AssistantStreamEvent)>;

// Polled while a streaming call waits on the network (several times a second); answering true
// abandons the call at once. Empty means never.
using StreamCancelled = std::function<bool()>;

}  // namespace quillmere
