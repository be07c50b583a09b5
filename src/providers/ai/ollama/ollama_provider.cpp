/*
 * Sends chats to an Ollama server and turns its answers into a ChatResponse or a run of stream
 * events. Both streaming calls build their body first and share stream(), which reads the reply
 * line by line, hands the events to the sink and closes with Done at the done line or at a
 * completed end. Only the call with tools converts content blocks; the other chats send the plain
 * content.
 */
#include "providers/ai/ollama/ollama_provider.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/ollama/ollama_messages.h"
#include "providers/ai/stream_lines.h"

namespace quillmere {

OllamaProvider::OllamaProvider(std::string base_url) : base_url_(std::move(base_url)) {}

ChatResponse OllamaProvider::chat(std::vector<ChatMessage> messages, const std::string& model,
                                  std::optional<std::uint32_t> max_tokens) {
  HttpRequest request = ai_request("POST", base_url_ + "/api/chat", {{"Content-Type", "application/json"}});
  request.body =
      ai_compact(build_ollama_request_body(model, to_ollama_plain_messages(messages), false, max_tokens, {}));
  // Declared outside the try block so that status and body can be read after it. A failed transfer
  // and a refused status both leave as AI_003, the first with the transport's text, the second
  // with one made from the reply.
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003, fmt::format("Request failed: {}", ai_error_body(reply)));
  }
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  ChatResponse response;
  response.model = model;
  if (const Json* message = ai_member(body, "message")) {
    if (const std::string* content = ai_text_member(*message, "content")) response.content = *content;
  }
  const std::uint32_t prompt = ai_count(ai_member(body, "prompt_eval_count"));
  const std::uint32_t completion = ai_count(ai_member(body, "eval_count"));
  // Usage is filled in even when both counters are 0, whereas the streamed path then leaves it
  // unset.
  response.usage = TokenUsage{prompt, completion, prompt + completion};
  return response;
}

StreamEnd OllamaProvider::stream(const Json& body, const ChatSink& sink, const StreamCancelled& cancelled) {
  HttpRequest request = ai_request("POST", base_url_ + "/api/chat", {{"Content-Type", "application/json"}});
  request.body = ai_compact(body);
  OllamaStreamState state;
  const auto deliver = [&](std::vector<AssistantStreamEvent> events) {
    for (auto& event : events) sink(std::move(event));
  };
  const StreamEnd end = stream_lines(request, cancelled, [&](std::string_view line) {
    if (line.empty()) return true;
    // Parses without exceptions: text that is not JSON comes back as a discarded value, and the
    // line is skipped without ending the stream.
    const Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded()) return true;
    // The line's own events go first, because the done line can still carry content and sets the
    // usage that Done reports. Returning false below then stops the reading.
    deliver(handle_ollama_line(state, parsed));
    const Json* done = ai_member(parsed, "done");
    if (done && done->is_boolean() && done->get<bool>()) {
      deliver(finish_ollama_stream(state));
      return false;
    }
    return true;
  });
  // Covers a reply that completes without a done line. After a done line this delivers nothing, as
  // the state is already finished. On an end other than Completed no Done is added here.
  if (end == StreamEnd::Completed) deliver(finish_ollama_stream(state));
  return end;
}

StreamEnd OllamaProvider::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                      std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                      StreamCancelled cancelled) {
  return stream(build_ollama_request_body(model, to_ollama_plain_messages(messages), true, max_tokens, {}),
                sink, cancelled);
}

StreamEnd OllamaProvider::chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                                 std::optional<std::uint32_t> max_tokens,
                                                 std::vector<ToolDefinition> tools, ChatSink sink,
                                                 StreamCancelled cancelled) {
  return stream(build_ollama_request_body(model, to_ollama_messages(messages), true, max_tokens, tools), sink,
                cancelled);
}

std::vector<std::string> OllamaProvider::list_models() {
  AiReply reply;
  try {
    // A transport failure throws instead of giving an empty list, so an empty result means that
    // the server did answer.
    reply = ai_fetch(ai_request("GET", base_url_ + "/api/tags", {}), kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (!reply.head.is_success()) return {};
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  std::vector<std::string> names;
  if (const Json* models = ai_member(body, "models"); models && models->is_array()) {
    for (const auto& entry : *models) {
      if (const std::string* name = ai_text_member(entry, "name")) names.push_back(*name);
    }
  }
  return names;
}

ProviderTestResult OllamaProvider::test_connection() {
  const auto start = std::chrono::steady_clock::now();
  // The first callback ignores both arguments and gives one fixed text. The second keeps the text
  // it is given, so "timeout" becomes "Cannot connect to Ollama: timeout".
  return ai_test_request(
      ai_request("GET", base_url_ + "/api/tags", {}), start,
      [](int, const std::string&) { return std::string("Ollama server returned error"); },
      [](const std::string& text) { return fmt::format("Cannot connect to Ollama: {}", text); });
}

}  // namespace quillmere
