/*
 * Gathers one model call's streamed events into text, tool calls, usage and stop reason, then
 * turns a snapshot of them into content blocks. Recording and snapshots share one mutex, so a
 * snapshot never sees a half-applied event. Usage of several calls is summed separately.
 */
#include "services/assistant/turn_answer.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

// Counts past 32 bits stay at the top rather than wrap to a small number.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Compares with the room left, as a + b could itself wrap: for a = 4294967290 the room is 5, so
  // b = 10 gives 4294967295.
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max()
                                                           : a + b;
}

}  // namespace

bool CallCollector::record(const AssistantStreamEvent& event) {
  std::lock_guard lock(mutex_);
  if (const auto* delta = std::get_if<stream_event::Delta>(&event)) {
    state_.text += delta->content;
  } else if (const auto* call = std::get_if<stream_event::ToolUseComplete>(&event)) {
    state_.tool_calls.push_back({call->id, call->name, call->input});
  } else if (const auto* done = std::get_if<stream_event::Done>(&event)) {
    state_.usage = done->usage;
    state_.stop_reason = done->stop_reason;
    // False marks the end of the call; event kinds not handled here change nothing and return
    // true.
    return false;
  }
  return true;
}

CallCollector::Snapshot CallCollector::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void add_usage(std::optional<TokenUsage>& total, const std::optional<TokenUsage>& call) {
  if (!call) return;
  if (!total) {
    total = call;
    return;
  }
  total->prompt_tokens = saturating_add(total->prompt_tokens, call->prompt_tokens);
  total->completion_tokens = saturating_add(total->completion_tokens, call->completion_tokens);
  // Recomputed from the sums, not from the reported totals: 100 + 20 joined by 50 + 10 gives 180,
  // whatever total the second call stated.
  total->total_tokens = saturating_add(total->prompt_tokens, total->completion_tokens);
}

std::vector<ContentBlock> content_blocks_of_call(const CallCollector::Snapshot& call) {
  std::vector<ContentBlock> out;
  // Text comes first even if some of it arrived after a tool call.
  if (!call.text.empty()) out.push_back(TextBlock{call.text});
  for (const ToolCall& c : call.tool_calls) out.push_back(ToolUseBlock{c.id, c.name, c.input});
  return out;
}

}  // namespace quillmere
