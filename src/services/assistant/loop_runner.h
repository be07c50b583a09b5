#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "services/assistant/turn_answer.h"

namespace quillmere {

class CancelToken;
class ProviderStreamer;
class ToolRegistry;
class TurnEvents;
struct ToolContext;

// At most this many model calls in one turn with tools.
inline constexpr int kMaxModelCalls = 8;

// The answer without tools: one chat_stream call, its deltas and other events forwarded (done
// kept back), abandoned when `token` fires (stop reason "cancelled"). Throws the client's AppError.
TurnAnswer run_single_call(AiProvider& provider, std::vector<ChatMessage> messages, const std::string& model,
                           std::optional<std::uint32_t> max_tokens, const CancelToken& token,
                           const TurnEvents& events);

// The tool loop: model calls with the offered `tools` until one ends for another reason than
// tool_use, each call's tools run in order through `dispatch` and their results sent back. The
// token is checked before every call and raced against each call and each tool
// (run_tool_until_cancelled). The answer's blocks are every block the loop added. Throws AI_005 past
// kMaxModelCalls calls or for tool_use without calls, and the client's AppError.
TurnAnswer run_tool_loop(const ProviderStreamer& streamer, std::vector<ChatMessage> messages,
                         const std::vector<ToolDefinition>& tools, const ToolRegistry& dispatch,
                         const std::shared_ptr<const ToolContext>& context, const CancelToken& token,
                         const TurnEvents& events);

}  // namespace quillmere
