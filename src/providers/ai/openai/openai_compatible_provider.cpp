/*
 * Turns chat, streaming, model listing and connection test calls into HTTP requests against one
 * base URL with a bearer key. Message conversion, body building and reply parsing are left to
 * shared helpers, so this code picks the path, the headers and the error kind. Both streaming
 * calls build a body and meet in `stream`, which hands over to `stream_chat_completion`. The
 * members are set in the constructor and afterwards only read here.
 */
#include "providers/ai/openai/openai_compatible_provider.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/openai/chat_completions_messages.h"
#include "providers/ai/openai/chat_completions_stream.h"
#include "support/error/assistant_errors.h"

namespace quillmere {

// `base_url` is stored as given and later joined with paths that start with a slash, so a base
// ending in "/v1/" would give "/v1//models".
OpenAiCompatibleProvider::OpenAiCompatibleProvider(std::string api_key, std::string base_url,
                                                   std::vector<HttpHeader> default_headers,
                                                   AiProviderType kind)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      default_headers_(std::move(default_headers)),
      kind_(kind) {}

// Sends one non-streamed request and waits for the whole reply. There is no try block, so errors
// from the helpers reach the caller unchanged.
ChatResponse OpenAiCompatibleProvider::chat(std::vector<ChatMessage> messages, const std::string& model,
                                            std::optional<std::uint32_t> max_tokens) {
  HttpRequest request = ai_request(
      "POST", base_url_ + "/chat/completions",
      {{"Authorization", "Bearer " + api_key_}, {"Content-Type", "application/json"}}, default_headers_);
  request.body = ai_compact(build_chat_request_body(model, to_openai_plain_messages(messages), max_tokens));
  return read_chat_reply(ai_fetch_chat_json(request), model);
}

StreamEnd OpenAiCompatibleProvider::stream(const Json& body, const ChatSink& sink,
                                           const StreamCancelled& cancelled) {
  // The empty list is `extra_headers`: nothing is added here beyond the authorization and the
  // default headers.
  return stream_chat_completion(base_url_ + "/chat/completions", "Bearer " + api_key_, body, {},
                                default_headers_, sink, cancelled);
}

StreamEnd OpenAiCompatibleProvider::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                                std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                                StreamCancelled cancelled) {
  // Uses the plain message conversion and an empty tool list, whereas the tools variant below uses
  // `to_openai_messages` and passes its tools on.
  return stream(build_stream_request_body(model, to_openai_plain_messages(messages), max_tokens, {}), sink,
                cancelled);
}

StreamEnd OpenAiCompatibleProvider::chat_stream_with_tools(std::vector<ChatMessage> messages,
                                                           const std::string& model,
                                                           std::optional<std::uint32_t> max_tokens,
                                                           std::vector<ToolDefinition> tools, ChatSink sink,
                                                           StreamCancelled cancelled) {
  return stream(build_stream_request_body(model, to_openai_messages(messages), max_tokens, tools), sink,
                cancelled);
}

std::vector<std::string> OpenAiCompatibleProvider::list_models() {
  const HttpRequest request =
      ai_request("GET", base_url_ + "/models", {{"Authorization", "Bearer " + api_key_}}, default_headers_);
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiReplyLimit);
  } catch (const HttpError& e) {
    // Transport failures are rethrown as AI_003, the kind also used below for a refused status and
    // an unreadable body, so a failed listing has one kind.
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003, fmt::format("Failed to list models: {}", ai_error_body(reply)));
  }
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  std::vector<std::string> ids;
  // A missing or non-array "data" gives an empty list, not an error. Entries without a text "id"
  // are skipped, and the service's order is kept.
  if (const Json* data = ai_member(body, "data"); data && data->is_array()) {
    for (const auto& entry : *data) {
      if (const std::string* id = ai_text_member(entry, "id")) ids.push_back(*id);
    }
  }
  return ids;
}

// Probes with the model list, so no model name or chat message is needed. The clock starts before
// the request is built.
ProviderTestResult OpenAiCompatibleProvider::test_connection() {
  const auto start = std::chrono::steady_clock::now();
  const HttpRequest request =
      ai_request("GET", base_url_ + "/models", {{"Authorization", "Bearer " + api_key_}}, default_headers_);
  return ai_test_request(request, start, [](int status, const std::string& body) {
    return fmt::format("HTTP {}: {}", http_status_text(status), body);
  });
}

}  // namespace quillmere
