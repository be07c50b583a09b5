#include "support/scripted_ai_provider.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

namespace quillmere::testing {

StreamEnd ScriptedAiProvider::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                          std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                          StreamCancelled cancelled) {
  return play({false, std::move(messages), model, max_tokens, {}}, sink, cancelled);
}

StreamEnd ScriptedAiProvider::chat_stream_with_tools(std::vector<ChatMessage> messages,
                                                     const std::string& model,
                                                     std::optional<std::uint32_t> max_tokens,
                                                     std::vector<ToolDefinition> tools, ChatSink sink,
                                                     StreamCancelled cancelled) {
  std::vector<std::string> names;
  for (const ToolDefinition& tool : tools) names.push_back(tool.name);
  return play({true, std::move(messages), model, max_tokens, std::move(names)}, sink, cancelled);
}

StreamEnd ScriptedAiProvider::play(ReceivedCall call, const ChatSink& sink,
                                   const StreamCancelled& cancelled) {
  ScriptedCall script{{done_event(StopReason::EndTurn)}, {}, false, std::nullopt};
  {
    std::lock_guard lock(mutex_);
    if (received_.size() < calls_.size()) script = calls_[received_.size()];
    received_.push_back(std::move(call));
  }
  for (const AssistantStreamEvent& event : script.events) sink(event);
  if (script.then) script.then();
  if (script.until_cancelled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(cancelled && cancelled()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return StreamEnd::Abandoned;
  }
  if (script.failure) throw *script.failure;
  return StreamEnd::Completed;
}

std::vector<ReceivedCall> ScriptedAiProvider::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

AssistantStreamEvent done_event(std::optional<StopReason> stop, std::optional<TokenUsage> usage) {
  return stream_event::Done{"", usage, stop};
}

AssistantStreamEvent tool_call_event(const std::string& id, const std::string& name,
                                     const std::string& input_json) {
  return stream_event::ToolUseComplete{id, name, Json::parse(input_json)};
}

}  // namespace quillmere::testing
