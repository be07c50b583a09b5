/*
 * Drives one assistant turn against the model, either as a single call or as a loop that
 * alternates model calls and tool runs. Each model call streams into its own CallCollector, which
 * records the events and decides which go on to the turn's listener; its snapshot then supplies
 * text, usage, stop reason and tool calls. The loop appends the call's blocks and the tool results
 * to the message list, and those added messages become the answer's blocks. One CancelToken is
 * shared by the checks between calls, the streams and the tools.
 */
#include "services/assistant/loop_runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "providers/database/runtime/cancel_token.h"
#include "services/assistant/assistant_debug.h"
#include "services/assistant/chat_errors.h"
#include "services/assistant/chat_history.h"
#include "services/assistant/provider_streamer.h"
#include "services/assistant/tool_call_race.h"
#include "services/assistant/tools/assistant_tool.h"
#include "services/assistant/tools/tool_context.h"
#include "services/assistant/tools/tool_registry.h"
#include "services/assistant/turn_events.h"

namespace quillmere {
namespace {

// The sink holds references only, so the collector and the events must outlive the stream call it
// is given to.
ChatSink collecting_sink(CallCollector& collector, const TurnEvents& events) {
  return [&collector, &events](AssistantStreamEvent event) {
    if (collector.record(event)) events.emit(event);
  };
}

StreamCancelled cancelled_by(const CancelToken& token) {
  return [&token] { return token.fired(); };
}

ToolResultBlock run_tool_call(const ToolRegistry& dispatch, const std::shared_ptr<const ToolContext>& context,
                              const ToolCall& call, const CancelToken& token) {
  // Invalid UTF-8 in the input is replaced in the dump instead of throwing, so a debug line cannot
  // make the tool call fail.
  assistant_debug("tool call", fmt::format("{} {}", call.name,
                                           call.input.dump(-1, ' ', false, Json::error_handler_t::replace)));
  // Shared ownership is needed because the tool's thread may still be running after a cancel has
  // ended the wait. An unknown name becomes a failed outcome that lists the available tools, so
  // the model can choose again and the loop goes on.
  std::shared_ptr<const AssistantTool> tool = dispatch.find_shared(call.name);
  ToolOutcome outcome = tool != nullptr
                            ? run_tool_until_cancelled(std::move(tool), call.input, context, token)
                            : tool_failure(fmt::format("Unknown tool '{}'. Available: {}.", call.name,
                                                       fmt::join(dispatch.names(), ", ")));
  if (assistant_debug_enabled()) {
    assistant_debug(outcome.is_error ? "tool error" : "tool result",
                    fmt::format("{} {}", call.name, tool_result_text(outcome.content)));
  }
  return ToolResultBlock{call.id, std::move(outcome.content), outcome.is_error};
}

}  // namespace

TurnAnswer run_single_call(AiProvider& provider, std::vector<ChatMessage> messages, const std::string& model,
                           std::optional<std::uint32_t> max_tokens, const CancelToken& token,
                           const TurnEvents& events) {
  TurnAnswer answer;
  // As in the tool loop: a turn cancelled before its call never asks the model.
  if (token.fired()) {
    answer.stop_reason = StopReason::Cancelled;
    return answer;
  }
  CallCollector collector;
  const StreamEnd end = provider.chat_stream(std::move(messages), model, max_tokens,
                                             collecting_sink(collector, events), cancelled_by(token));
  CallCollector::Snapshot call = collector.snapshot();
  answer.text = std::move(call.text);
  answer.usage = call.usage;
  // An abandoned stream counts as cancelled whatever stop reason was recorded; the text and usage
  // received up to then are kept.
  answer.stop_reason = end == StreamEnd::Abandoned ? std::optional(StopReason::Cancelled) : call.stop_reason;
  return answer;
}

TurnAnswer run_tool_loop(const ProviderStreamer& streamer, std::vector<ChatMessage> messages,
                         const std::vector<ToolDefinition>& tools, const ToolRegistry& dispatch,
                         const std::shared_ptr<const ToolContext>& context, const CancelToken& token,
                         const TurnEvents& events) {
  TurnAnswer answer;
  // Messages from this index on are the loop's own; the history passed in stays out of the answer.
  const std::size_t own_messages = messages.size();
  for (int calls = 0;;) {
    if (token.fired()) {
      answer.stop_reason = StopReason::Cancelled;
      break;
    }
    // The count rises before the test, so with a limit of 8 the eighth call still runs and the
    // ninth pass throws.
    if (++calls > kMaxModelCalls) throw tool_loop_limit_error(kMaxModelCalls);
    CallCollector collector;
    const StreamEnd end =
        streamer.stream(messages, tools, collecting_sink(collector, events), cancelled_by(token));
    const CallCollector::Snapshot call = collector.snapshot();
    answer.text += call.text;
    add_usage(answer.usage, call.usage);
    // This comes before the check for an abandoned stream, so what a cancelled call had already
    // produced still reaches the answer's blocks. A call that gave no blocks adds no message.
    if (auto blocks = content_blocks_of_call(call); !blocks.empty()) {
      messages.push_back(chat_message_from_blocks("assistant", std::move(blocks)));
    }
    if (end == StreamEnd::Abandoned) {
      answer.stop_reason = StopReason::Cancelled;
      break;
    }
    if (call.stop_reason != StopReason::ToolUse) {
      answer.stop_reason = call.stop_reason;
      break;
    }
    if (call.tool_calls.empty()) throw tool_use_without_calls_error();
    std::vector<ContentBlock> results;
    results.reserve(call.tool_calls.size());
    // Each tool call gets one result block under its own id, a failure included, so none goes back
    // to the model unanswered. A cancel that fires here is noticed at the top of the next pass.
    for (const ToolCall& tool_call : call.tool_calls)
      results.push_back(run_tool_call(dispatch, context, tool_call, token));
    messages.push_back(chat_message_from_blocks("user", std::move(results)));
  }
  // Both kinds of message the loop adds are built from blocks, which is why content_blocks is read
  // without a test. The blocks can be moved out because the list is not used again.
  for (std::size_t i = own_messages; i < messages.size(); ++i) {
    auto& blocks = *messages[i].content_blocks;
    answer.blocks.insert(answer.blocks.end(), std::make_move_iterator(blocks.begin()),
                         std::make_move_iterator(blocks.end()));
  }
  return answer;
}

}  // namespace quillmere
