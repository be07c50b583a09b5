/*
 * Sends requests to the Gemini API with the key in a header, leaving most of the JSON mapping to
 * gemini_contents. chat reads one whole reply, while both streaming calls build a body and share
 * stream(), which feeds each server-sent payload through a GeminiStreamState and passes the
 * resulting events to the sink. list_models and test_connection share one GET request. Calls keep
 * no state in the object; a stream's state lives on its own stack.
 */
#include "providers/ai/google/gemini_provider.h"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/google/gemini_contents.h"
#include "providers/ai/stream_lines.h"
#include "support/error/assistant_errors.h"

namespace quillmere {
namespace {

// The model name as one path segment: letters, digits, "-", ".", "_" and "~" as they are, every
// other byte percent-encoded, so a name cannot change the path or add a query.
std::string path_segment(std::string_view text) {
  // For example, "a/b?c" becomes "a%2Fb%3Fc" and stays a single segment.
  std::string out;
  for (const char c : text) {
    // The cast keeps bytes above 127 from reaching std::isalnum as negative values, which is
    // undefined.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

}  // namespace

GeminiProvider::GeminiProvider(std::string api_key, std::string api_url)
    : api_key_(std::move(api_key)), api_url_(std::move(api_url)) {}

ChatResponse GeminiProvider::chat(std::vector<ChatMessage> messages, const std::string& model,
                                  std::optional<std::uint32_t> max_tokens) {
  HttpRequest request =
      ai_request("POST", fmt::format("{}/v1beta/models/{}:generateContent", api_url_, path_segment(model)),
                 {{"x-goog-api-key", api_key_}, {"content-type", "application/json"}});
  // The false flag sends each message as plain text, and the empty list offers no tools.
  request.body = ai_compact(build_gemini_body(messages, max_tokens, false, {}));
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003,
                   status_message(kRequestFailed, reply.head.status, ai_error_body(reply)));
  }
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  ChatResponse response;
  // The requested name is reported, not one read from the reply.
  response.model = model;
  const Json* candidates = ai_member(body, "candidates");
  // Takes the text of the first part of the first candidate. If any level is missing or has the
  // wrong type, the content is left unset and no error is raised.
  if (candidates && candidates->is_array() && !candidates->empty()) {
    const Json* content = ai_member(candidates->front(), "content");
    const Json* parts = content ? ai_member(*content, "parts") : nullptr;
    if (parts && parts->is_array() && !parts->empty()) {
      if (const std::string* text = ai_text_member(parts->front(), "text")) response.content = *text;
    }
  }
  if (const Json* usage = ai_member(body, "usageMetadata")) response.usage = read_gemini_usage(*usage);
  return response;
}

// Shared by both streaming calls, which differ only in the body they pass. "alt=sse" asks for
// server-sent events, the line format that sse_data reads.
StreamEnd GeminiProvider::stream(const Json& body, const std::string& model, const ChatSink& sink,
                                 const StreamCancelled& cancelled) {
  HttpRequest request = ai_request(
      "POST", fmt::format("{}/v1beta/models/{}:streamGenerateContent?alt=sse", api_url_, path_segment(model)),
      {{"x-goog-api-key", api_key_}, {"content-type", "application/json"}});
  request.body = ai_compact(body);
  // Created for each call, so ids, usage and call numbers of parallel streams cannot mix.
  GeminiStreamState state;
  // Hands the events over in order before the next line is handled, so text reaches the sink as it
  // arrives.
  const auto deliver = [&](std::vector<AssistantStreamEvent> events) {
    for (auto& event : events) sink(std::move(event));
  };
  const StreamEnd end = stream_lines(request, cancelled, [&](std::string_view line) {
    const auto payload = sse_data(line);
    // Lines without a payload are skipped; returning true asks for the next line.
    if (!payload) return true;
    // With exceptions switched off, malformed JSON gives a discarded value. That line is skipped
    // and the stream goes on.
    const Json parsed = Json::parse(*payload, nullptr, false);
    if (!parsed.is_discarded()) deliver(handle_gemini_chunk(state, parsed));
    return true;
  });
  // The closing event is sent only for a completed stream. After any other end the sink gets no
  // Done, and the caller learns of it from the returned value.
  if (end == StreamEnd::Completed) deliver(finish_gemini_stream(state));
  return end;
}

StreamEnd GeminiProvider::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                      std::optional<std::uint32_t> max_tokens, ChatSink sink,
                                      StreamCancelled cancelled) {
  return stream(build_gemini_body(messages, max_tokens, false, {}), model, sink, cancelled);
}

StreamEnd GeminiProvider::chat_stream_with_tools(std::vector<ChatMessage> messages, const std::string& model,
                                                 std::optional<std::uint32_t> max_tokens,
                                                 std::vector<ToolDefinition> tools, ChatSink sink,
                                                 StreamCancelled cancelled) {
  // The true flag maps content blocks to parts, so earlier tool calls and their results reach the
  // model along with the tools.
  return stream(build_gemini_body(messages, max_tokens, true, tools), model, sink, cancelled);
}

// Using the model list for the connection test checks the key without naming a model or generating
// text.
HttpRequest GeminiProvider::models_request() const {
  return ai_request("GET", api_url_ + "/v1beta/models", {{"x-goog-api-key", api_key_}});
}

std::vector<std::string> GeminiProvider::list_models() {
  AiReply reply;
  try {
    reply = ai_fetch(models_request(), kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  // An error status yields this fixed list, so there is still something to choose from. A
  // transport failure above throws instead.
  if (!reply.head.is_success()) return {"gemini-2.0-flash", "gemini-1.5-pro", "gemini-1.5-flash"};
  const Json body = ai_reply_json(reply, AppErrorKind::AI_003);
  std::vector<std::string> names;
  if (const Json* models = ai_member(body, "models"); models && models->is_array()) {
    for (const auto& entry : *models) {
      const std::string* name = ai_text_member(entry, "name");
      if (!name) continue;
      // A view into the string held by `body`, so trimming copies nothing; emplace_back makes the
      // lasting copy.
      std::string_view bare = *name;
      // rfind with position 0 tests for a prefix. "models/gemini-1.5-pro" is kept as
      // "gemini-1.5-pro", while "models/embedding-001" is dropped. The service's order is
      // preserved.
      if (bare.rfind("models/", 0) == 0) bare.remove_prefix(7);
      if (!bare.empty() && bare.rfind("gemini", 0) == 0) names.emplace_back(bare);
    }
  }
  return names;
}

ProviderTestResult GeminiProvider::test_connection() {
  // A steady clock keeps the measured time right even if the system time is changed meanwhile.
  const auto start = std::chrono::steady_clock::now();
  return ai_test_request(models_request(), start, [](int, const std::string& body) { return body; });
}

}  // namespace quillmere
