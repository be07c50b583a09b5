#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_stream_event.h"
#include "domain/ai/chat_message.h"

namespace quillmere {

// What a turn has answered so far: the text of every model call, the blocks of the tool loop
// (none without tools), the usage added up and how the answer ended.
struct TurnAnswer {
  std::string text;
  std::vector<ContentBlock> blocks;
  std::optional<TokenUsage> usage;
  std::optional<StopReason> stop_reason;
};

// A completed tool call as the provider reported it.
struct ToolCall {
  std::string id;
  std::string name;
  Json input;
};

// Filled by one model call's sink, which runs wherever the provider delivers its events; every
// access takes the lock briefly.
class CallCollector {
 public:
  struct Snapshot {
    std::string text;
    std::vector<ToolCall> tool_calls;
    std::optional<TokenUsage> usage;
    std::optional<StopReason> stop_reason;
  };

  // Records the event: deltas and completed calls are kept, a done event's usage and stop
  // reason noted. Answers whether the event is forwarded to the front end (all but done).
  bool record(const AssistantStreamEvent& event);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

// Adds one call's usage: none changes nothing, the first is taken whole, later ones add their
// prompt and completion counts and the total becomes their sum.
void add_usage(std::optional<TokenUsage>& total, const std::optional<TokenUsage>& call);

// A Text block with the text when it is not empty, then one ToolUse block per call.
std::vector<ContentBlock> content_blocks_of_call(const CallCollector::Snapshot& call);

}  // namespace quillmere
