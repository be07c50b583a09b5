/*
 * Talks to the Anthropic Messages API for plain chat, streamed chat, the model list and the
 * connection test. Each call builds its own request from the stored key and base URL. chat reads
 * one whole JSON reply; both streaming calls run through chat_stream_with_tools, which feeds the
 * payloads to handle_anthropic_event and hands the resulting events to the sink. test_connection
 * returns transport failures and refusals in its result, where the other calls throw.
 */
#include "providers/ai/anthropic/anthropic_provider.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/anthropic/anthropic_messages.h"
#include "providers/ai/stream_lines.h"
#include "support/error/assistant_errors.h"

namespace quillmere {

AnthropicProvider::AnthropicProvider(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

// The key travels in x-api-key, not in Authorization. The content type is left out for the GET,
// which has no body.
std::vector<HttpHeader> AnthropicProvider::headers(bool with_body) const {
  std::vector<HttpHeader> out = {{"x-api-key", api_key_}, {"anthropic-version", "2023-06-01"}};
  if (with_body) out.push_back({"content-type", "application/json"});
  return out;
}

ChatResponse AnthropicProvider::chat(std::vector<ChatMessage> messages, const std::string& model,
                                     std::optional<std::uint32_t> max_tokens) {
  HttpRequest request = ai_request("POST", base_url_ + "/v1/messages", headers(true));
  request.body = ai_compact(build_anthropic_body(messages, model, max_tokens, false, {}));
  const Json body = ai_fetch_chat_json(request);
  ChatResponse response;
  response.model = model;
  // Takes the text of the first block only; with no content, or a first block without text,
  // response.content stays as constructed.
  if (const Json* content = ai_member(body, "content"); content && content->is_array() && !content->empty()) {
    if (const std::string* text = ai_text_member(content->front(), "text")) response.content = *text;
  }
  // Usage is set whenever the member is there; a count missing from it reads as 0.
  if (const Json* usage = ai_member(body, "usage")) {
    const std::uint32_t input = ai_count(ai_member(*usage, "input_tokens"));
    const std::uint32_t output = ai_count(ai_member(*usage, "output_tokens"));
    response.usage = TokenUsage{input, output, input + output};
  }
  return response;
}

StreamEnd AnthropicProvider::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                         std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                         StreamCancelled cancelled) {
  // The empty tool list keeps "tools" out of the body.
  return chat_stream_with_tools(std::move(messages), model, max_tokens, {}, std::move(sink),
                                std::move(cancelled));
}

StreamEnd AnthropicProvider::chat_stream_with_tools(std::vector<ChatMessage> messages,
                                                    const std::string& model,
                                                    std::optional<std::uint32_t> max_tokens,
                                                    std::vector<ToolDefinition> tools, ChatSink sink,
                                                    StreamCancelled cancelled) {
  HttpRequest request = ai_request("POST", base_url_ + "/v1/messages", headers(true));
  request.body = ai_compact(build_anthropic_body(messages, model, max_tokens, true, tools));
  // Lives outside the callback because a tool call's input and the usage counts are spread over
  // many lines.
  AnthropicStreamState state;
  // Lines without data and payloads that are not JSON are passed over with the same true as
  // handled ones, so an odd line does not end the stream.
  const StreamEnd end = stream_lines(request, cancelled, [&](std::string_view line) {
    const auto payload = sse_data(line);
    if (!payload) return true;
    const Json parsed = Json::parse(*payload, nullptr, false);
    if (parsed.is_discarded()) return true;
    if (auto event = handle_anthropic_event(state, parsed)) sink(std::move(*event));
    return true;
  });
  // Without "message_stop" the reply was cut off mid-way; reporting it as a finished turn would
  // pass a partial answer off as the whole one.
  if (end == StreamEnd::Completed && !state.stopped) {
    throw AppError(AppErrorKind::AI_005, "The stream ended before the reply was complete");
  }
  // An end other than Completed is returned as it is, whether or not "message_stop" came.
  return end;
}

std::vector<std::string> AnthropicProvider::list_models() {
  // Asks for up to 1000 models at once; no further page is requested.
  const HttpRequest request = ai_request("GET", base_url_ + "/v1/models?limit=1000", headers(false));
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  // Checked before the body is read as JSON, so a refusal is reported with its text whatever its
  // format.
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003,
                   fmt::format("Failed to list Anthropic models: {}", ai_error_body(reply)));
  }
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  std::vector<std::string> ids;
  // Entries without a string id are skipped, and a reply without a "data" array gives an empty
  // list.
  if (const Json* data = ai_member(body, "data"); data && data->is_array()) {
    for (const auto& entry : *data) {
      if (const std::string* id = ai_text_member(entry, "id")) ids.push_back(*id);
    }
  }
  return ids;
}

ProviderTestResult AnthropicProvider::test_connection() {
  const auto start = std::chrono::steady_clock::now();
  HttpRequest request = ai_request("POST", base_url_ + "/v1/messages", headers(true));
  request.body =
      R"({"model":"claude-haiku-4-5-20251001","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})";
  // The status is ignored: the masked body alone becomes the error. With no transport_text given,
  // a transport failure shows its own text.
  return ai_test_request(request, start, [](int, const std::string& body) { return body; });
}

}  // namespace quillmere
