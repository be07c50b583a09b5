/*
 * Sends requests for the AI clients and turns the answers into JSON, error text or test results.
 * ai_fetch does the exchange and fills an AiReply; ai_fetch_chat_json and ai_test_request call it
 * and map transport failures and refusals in their own way. A refusal's body goes through
 * ai_error_body, which masks the secrets that ai_fetch noted from the request.
 */
#include "providers/ai/ai_http.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "providers/ai/ai_request.h"
#include "providers/ai/ai_secret_mask.h"
#include "support/error/assistant_errors.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// Thrown from the body handler to stop reading once the limit is reached.
struct LimitReached {};

}  // namespace

AiReply ai_fetch(const HttpRequest& request, std::size_t limit, const std::function<bool()>& cancelled) {
  AiReply reply;
  reply.secrets = request_secrets(request);
  HttpHandlers handlers;
  handlers.cancelled = cancelled;
  handlers.on_head = [&](const HttpResponseHead& head) {
    reply.head = head;
    reply.head_at = std::chrono::steady_clock::now();
  };
  // The body never grows past the limit, so room cannot wrap. With a limit of 10 and 8 bytes held,
  // a 5-byte chunk adds 2 and sets truncated; a 2-byte chunk fills the body without setting it.
  handlers.on_chunk = [&](std::string_view chunk) {
    const std::size_t room = limit - reply.body.size();
    reply.body.append(chunk.substr(0, room));
    if (chunk.size() > room) {
      reply.truncated = true;
      throw LimitReached{};
    }
  };
  try {
    // When the limit stops the read, this assignment does not happen and the head stored by
    // on_head remains.
    reply.head = http_send(request, handlers);
  } catch (const LimitReached&) {
  }
  return reply;
}

Json ai_fetch_chat_json(const HttpRequest& request) {
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  if (reply.head.status == 401) throw ai_authentication_error(ai_error_body(reply));
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003,
                   status_message(kRequestFailed, reply.head.status, ai_error_body(reply)));
  }
  return ai_reply_json(reply, AppErrorKind::AI_003);
}

ProviderTestResult ai_test_request(
    const HttpRequest& request, std::chrono::steady_clock::time_point start,
    const std::function<std::string(int status, const std::string& body)>& refusal_text,
    const std::function<std::string(const std::string& text)>& transport_text) {
  ProviderTestResult result;
  AiReply reply;
  try {
    reply = ai_fetch(request, kAiErrorBodyLimit);
  } catch (const HttpError& e) {
    result.response_time_ms = ai_elapsed_ms(start);
    const std::string text = transport_text ? transport_text(e.what()) : std::string(e.what());
    result.error = text;
    return result;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(reply.head_at - start);
  // Clamped at 0 so that a negative difference, as when head_at was not set, does not become a
  // huge unsigned number.
  result.response_time_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  result.success = reply.head.is_success();
  // The body is masked before the cut to 200 characters; cutting first could leave part of a key
  // that no longer matches.
  if (!result.success)
    result.error = std::string(utf8_prefix(refusal_text(reply.head.status, ai_error_body(reply)), 200));
  return result;
}

Json ai_reply_json(const AiReply& reply, AppErrorKind kind) {
  // Checked before parsing, so that a cut body is reported as too large and not as malformed JSON.
  if (reply.truncated) throw reply_too_large_error(kind);
  try {
    return Json::parse(reply.body);
  } catch (const Json::exception& e) {
    throw AppError(kind, e.what());
  }
}

std::string ai_error_body(const AiReply& reply) {
  return mask_ai_secrets(utf8_lossy(reply.body), reply.secrets);
}

std::uint64_t ai_elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// 4294967295 is kept, 4294967296 and -1 become 0, and so does 3.0, which the library holds as a
// float.
std::uint32_t ai_count(const Json* value) {
  if (!value || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= UINT32_MAX ? static_cast<std::uint32_t>(n) : 0;
  }
  const auto n = value->get<std::int64_t>();
  return n >= 0 && n <= static_cast<std::int64_t>(UINT32_MAX) ? static_cast<std::uint32_t>(n) : 0;
}

// The pointer leads into `value` and is good only while that lives unchanged.
const Json* ai_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

const std::string* ai_text_member(const Json& value, std::string_view key) {
  const Json* member = ai_member(value, key);
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

std::string ai_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmere
