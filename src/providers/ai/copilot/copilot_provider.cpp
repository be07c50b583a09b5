/*
 * Talks to the Copilot chat service in the chat-completions format. A call takes a session token
 * from the shared cache through get_session_token, which contacts GitHub when no cached token has
 * enough life left, and then sends its request with that token and the editor headers. Whole
 * replies go through ai_fetch and read_chat_reply, while both streaming calls hand their body to
 * stream_chat_completion. The cache is the state that calls share; the token source and API base
 * stay as constructed.
 */
#include "providers/ai/copilot/copilot_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/copilot/copilot_headers.h"
#include "providers/ai/openai/chat_completions_messages.h"
#include "providers/ai/openai/chat_completions_stream.h"
#include "support/error/assistant_errors.h"

namespace quillmere {

// The cache starts empty and nothing is sent here, so the first call that needs a token pays for
// the exchange.
CopilotProvider::CopilotProvider(SessionTokenSource source, std::string api_url)
    : source_(std::move(source)),
      cache_(std::make_shared<SessionTokenCache>()),
      api_url_(std::move(api_url)) {}

// `with_body` is false for the GET of the model list, which then carries no Content-Type.
std::vector<HttpHeader> CopilotProvider::api_headers(const std::string& session_token, bool with_body) const {
  std::vector<HttpHeader> headers = {{"Authorization", "Bearer " + session_token}};
  if (with_body) headers.push_back({"Content-Type", "application/json"});
  for (auto& h : copilot_editor_headers()) headers.push_back(std::move(h));
  return headers;
}

ChatResponse CopilotProvider::chat(std::vector<ChatMessage> messages, const std::string& model,
                                   std::optional<std::uint32_t> max_tokens) {
  const Json body = build_chat_request_body(model, to_openai_plain_messages(messages), max_tokens);
  // The token is fetched anew for each call rather than kept in the object, so a renewal reaches
  // the next request.
  const std::string token = get_session_token(*cache_, source_);
  HttpRequest request = ai_request("POST", api_url_ + "/chat/completions", api_headers(token, true));
  request.body = ai_compact(body);
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (!reply.head.is_success()) {
    // A 401 can come before the expiry the cache knows. Without this, later calls would send the
    // refused token until it came within the renewal margin. This call still fails; the next one
    // exchanges again.
    if (reply.head.status == 401) forget_session_token(*cache_);
    throw AppError(AppErrorKind::AI_003,
                   status_message(kRequestFailed, reply.head.status, ai_error_body(reply)));
  }
  return read_chat_reply(ai_reply_json(reply, AppErrorKind::AI_003), model);
}

StreamEnd CopilotProvider::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                       std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                       StreamCancelled cancelled) {
  // The empty last argument means that no tools are offered.
  const Json body = build_stream_request_body(model, to_openai_plain_messages(messages), max_tokens, {});
  const std::string token = get_session_token(*cache_, source_);
  // The authorization value and the editor headers are passed separately here, so api_headers is
  // not used for streams.
  return stream_chat_completion(api_url_ + "/chat/completions", "Bearer " + token, body,
                                copilot_editor_headers(), {}, sink, cancelled);
}

StreamEnd CopilotProvider::chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                                  std::optional<std::uint32_t> max_tokens,
                                                  std::vector<ToolDefinition> tools, ChatSink sink,
                                                  StreamCancelled cancelled) {
  // Differs from chat_stream in the message conversion, which is not the plain one, and in passing
  // the tools on.
  const Json body = build_stream_request_body(model, to_openai_messages(messages), max_tokens, tools);
  const std::string token = get_session_token(*cache_, source_);
  return stream_chat_completion(api_url_ + "/chat/completions", "Bearer " + token, body,
                                copilot_editor_headers(), {}, sink, cancelled);
}

std::vector<std::string> CopilotProvider::list_models() {
  const std::string token = get_session_token(*cache_, source_);
  AiReply reply;
  try {
    reply = ai_fetch(ai_request("GET", api_url_ + "/models", api_headers(token, false)), kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003,
                   status_message("List models failed", reply.head.status, ai_error_body(reply)));
  }
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  std::vector<std::string> ids;
  if (const Json* data = ai_member(body, "data"); data && data->is_array()) {
    for (const auto& entry : *data) {
      const Json* flag = ai_member(entry, "model_picker_enabled");
      // A missing flag, one that is not a boolean, and false all leave the model out. The type is
      // tested before get<bool>(), which throws on other JSON types.
      if (!flag || !flag->is_boolean() || !flag->get<bool>()) continue;
      if (const std::string* id = ai_text_member(entry, "id")) ids.push_back(*id);
    }
  }
  // Strings compare byte by byte, not by number: "gpt-10" comes before "gpt-4" because "1" is less
  // than "4".
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

ProviderTestResult CopilotProvider::test_connection() {
  // Taken before the token is fetched, so the reported time includes an exchange if one is needed.
  const auto start = std::chrono::steady_clock::now();
  std::string token;
  // A failed exchange becomes a failed test result instead of an exception, with the error's
  // message for the user.
  try {
    token = get_session_token(*cache_, source_);
  } catch (const AppError& e) {
    return ProviderTestResult{false, ai_elapsed_ms(start), e.message()};
  }
  HttpRequest request = ai_request("POST", api_url_ + "/chat/completions", api_headers(token, true));
  // A one-word prompt with a limit of one token keeps the probe small. The lambda below passes the
  // reply body on unchanged, whatever the status.
  request.body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"max_tokens":1})";
  return ai_test_request(request, start, [](int, const std::string& body) { return body; });
}

}  // namespace quillmere
