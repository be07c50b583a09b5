#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "support/error/app_error.h"

namespace quillmere::testing {

// What one streaming call of the scripted client does, in this order: hands `events` to the
// sink, runs `then` (a test cancels the stream there), waits for the caller's cancel when
// `until_cancelled` (bounded: 10 s) and abandons, or throws `failure`, or completes.
struct ScriptedCall {
  std::vector<AssistantStreamEvent> events;
  std::function<void()> then;
  bool until_cancelled = false;
  std::optional<AppError> failure;
};

// What the client was asked, one entry per streaming call.
struct ReceivedCall {
  bool with_tools = false;
  std::vector<ChatMessage> messages;
  std::string model;
  std::optional<std::uint32_t> max_tokens;
  std::vector<std::string> tool_names;
};

// An AiProvider that answers from per-call scripts and records its input. Calls past the script
// answer a bare done (end_turn). Thread-safe.
class ScriptedAiProvider : public AiProvider {
 public:
  explicit ScriptedAiProvider(std::vector<ScriptedCall> calls, bool tools = true)
      : calls_(std::move(calls)), tools_(tools) {}

  ChatResponse chat(std::vector<ChatMessage>, const std::string& model,
                    std::optional<std::uint32_t>) override {
    return {"", model, std::nullopt};
  }
  StreamEnd chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                        std::optional<std::uint32_t> max_tokens, ChatSink sink,
                        StreamCancelled cancelled) override;
  ProviderTestResult test_connection() override { return {true, 0, std::nullopt}; }
  std::vector<std::string> list_models() override { return {}; }
  AiProviderType provider_type() const override { return AiProviderType::Ollama; }
  bool supports_tools() const override { return tools_; }
  StreamEnd chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens, std::vector<ToolDefinition> tools,
                                   ChatSink sink, StreamCancelled cancelled) override;

  std::vector<ReceivedCall> received() const;

 private:
  StreamEnd play(ReceivedCall call, const ChatSink& sink, const StreamCancelled& cancelled);

  mutable std::mutex mutex_;
  std::vector<ScriptedCall> calls_;
  std::vector<ReceivedCall> received_;
  bool tools_;
};

// A done event with usage (prompt, completion, total) and a stop reason.
AssistantStreamEvent done_event(std::optional<StopReason> stop,
                                std::optional<TokenUsage> usage = std::nullopt);
// A completed tool call.
AssistantStreamEvent tool_call_event(const std::string& id, const std::string& name,
                                     const std::string& input_json);

}  // namespace quillmere::testing
