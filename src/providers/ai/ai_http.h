#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ai/ai_provider.h"
#include "providers/support/http/http_client.h"
#include "support/error/app_error.h"
#include "support/json/json.h"

namespace quillmere {

// What the clients read of a reply at most: a JSON reply (the longest model lists are well below
// it) and the body of a refusal, which only ever ends up in a message.
inline constexpr std::size_t kAiReplyLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kAiErrorBodyLimit = 64 * 1024;

struct AiReply {
  HttpResponseHead head;
  std::chrono::steady_clock::time_point head_at;  // when the head arrived
  std::string body;                               // at most the limit asked for
  bool truncated = false;
  // What the request carried that no error text may show (see request_secrets).
  std::vector<std::string> secrets;
};

// Sends the request and reads at most `limit` bytes of the answer; the rest is not read. Throws
// HttpError for a transport failure, HttpCancelled once `cancelled` (polled while the exchange
// waits on the network) answers true.
AiReply ai_fetch(const HttpRequest& request, std::size_t limit, const std::function<bool()>& cancelled = {});

// The answer to a chat request, read whole as JSON: a transport failure is AI_003 with its text,
// a 401 AI_002 "Authentication failed: {body}", any other refusal AI_003
// "Request failed ({status}): {body}" (bodies masked, see ai_error_body).
Json ai_fetch_chat_json(const HttpRequest& request);

// The body of a reply read whole: a body over kAiReplyLimit is `kind` "The service's reply is
// larger than 16 MiB"; one that is not JSON is `kind` with the reader's text.
Json ai_reply_json(const AiReply& reply, AppErrorKind kind);

// A refusal's body as text for a message: invalid UTF-8 replaced.
std::string ai_error_body(const AiReply& reply);

// The connection test shared by the clients: `request` sent once, timed from `start` to the
// arrival of the head (or the failure). 200-299 is success; a transport failure's text goes
// through `transport_text`, a refusal becomes `refusal_text(status, body)` cut to its first 200
// characters.
ProviderTestResult ai_test_request(
    const HttpRequest& request, std::chrono::steady_clock::time_point start,
    const std::function<std::string(int status, const std::string& body)>& refusal_text,
    const std::function<std::string(const std::string& text)>& transport_text = {});

// Whole milliseconds since `start` on the monotonic clock.
std::uint64_t ai_elapsed_ms(std::chrono::steady_clock::time_point start);

// A non-negative integer as an unsigned 32-bit count; anything else is 0.
std::uint32_t ai_count(const Json* value);

// The member of an object, or null when `value` is not an object or has none.
const Json* ai_member(const Json& value, std::string_view key);
// The member when it is a string.
const std::string* ai_text_member(const Json& value, std::string_view key);

// Compact JSON text (invalid UTF-8 replaced, so it cannot fail).
std::string ai_compact(const Json& value);

}  // namespace quillmere
