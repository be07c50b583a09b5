#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "peers/http_peer.h"
#include "providers/ai/ai_endpoints.h"

namespace quillmere::testing {

// Every endpoint on one peer, each under a path of its own.
inline AiEndpoints peer_endpoints(const HttpPeer& peer) {
  const std::string base = peer.base_url();
  return AiEndpoints{base + "/openai/v1",   base + "/openrouter/api/v1",
                     base + "/deepseek/v1", base + "/anthropic",
                     base + "/gemini",      base + "/ollama",
                     base + "/copilot",     base + "/github-api",
                     base + "/github",      "https://github.com/features/copilot",
                     "Iv1.0123456789abcdef"};
}

// One line per event, so a whole stream compares as a list:
// "delta Hello", "start id name", "input id {..}", "complete id name {..}",
// "done msg usage=1,2,3 stop=tool_use" (usage=- / stop=- when absent), "error text".
inline std::string describe(const AssistantStreamEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, stream_event::Delta>) {
          return "delta " + e.content;
        } else if constexpr (std::is_same_v<E, stream_event::ToolUseStart>) {
          return "start " + e.id + " " + e.name;
        } else if constexpr (std::is_same_v<E, stream_event::ToolUseInputDelta>) {
          return "input " + e.id + " " + e.partial_json;
        } else if constexpr (std::is_same_v<E, stream_event::ToolUseComplete>) {
          return "complete " + e.id + " " + e.name + " " + e.input.dump();
        } else if constexpr (std::is_same_v<E, stream_event::Done>) {
          const std::string usage = e.usage ? std::to_string(e.usage->prompt_tokens) + "," +
                                                  std::to_string(e.usage->completion_tokens) + "," +
                                                  std::to_string(e.usage->total_tokens)
                                            : "-";
          const std::string stop = e.stop_reason ? std::string(stop_reason_text(*e.stop_reason)) : "-";
          return "done " + e.message_id + " usage=" + usage + " stop=" + stop;
        } else {
          return "error " + e.message;
        }
      },
      event);
}

// Collects a stream's events (the sink may be called from the streaming task only, but the
// recorder is safe from any thread).
class EventRecorder {
 public:
  ChatSink sink() {
    return [this](AssistantStreamEvent event) {
      std::lock_guard<std::mutex> guard(mutex_);
      lines_.push_back(describe(event));
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline std::vector<ChatMessage> user_says(const std::string& text) {
  return {ChatMessage{"user", text, std::nullopt}};
}

inline std::string header_of(const RecordedRequest& request, const std::string& name) {
  for (const auto& [n, v] : request.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

}  // namespace quillmere::testing
