/*
 * Trades the GitHub token for a Copilot session token and keeps the result in the caller's cache.
 * get_session_token returns the cached token or runs the exchange, storing a new entry after the
 * reply has passed every check. forget_session_token clears the entry so that the next call
 * exchanges again. Both take the cache's mutex.
 */
#include "providers/ai/copilot/session_token.h"

#include <fmt/format.h>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/ai/copilot/copilot_headers.h"
#include "providers/database/runtime/clock.h"
#include "support/error/assistant_errors.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

// `expires_at` is in Unix seconds and is converted to the clock's time before it is cached.
struct SessionTokenRaw {
  std::string token;
  std::int64_t expires_at = 0;
};

}  // namespace

template <>
struct JsonReader<SessionTokenRaw> {
  static SessionTokenRaw read(const Json& node) {
    static constexpr auto reader =
        record_reader<SessionTokenRaw>("SessionTokenRaw", required_field<&SessionTokenRaw::token>("token"),
                                       required_field<&SessionTokenRaw::expires_at>("expires_at"));
    return reader.read(node);
  }
};

std::string get_session_token(SessionTokenCache& cache, const SessionTokenSource& source) {
  std::lock_guard<FifoMutex> guard(cache.mutex);
  // With the margin of 300 seconds, at 12:00:00 a token that expires at 12:05:01 is reused, while
  // one that expires at 12:05:00 is exchanged.
  if (cache.entry && cache.entry->expires_at > source.clock->now() + kSessionTokenMargin)
    return cache.entry->token;

  // This endpoint gets the "token" scheme; the chat service gets "Bearer" with the session token.
  std::vector<HttpHeader> headers = {{"Authorization", "token " + source.github_token},
                                     {"Accept", "application/json"}};
  for (auto& h : copilot_editor_headers()) headers.push_back(std::move(h));
  AiReply reply;
  try {
    reply = ai_fetch(ai_request("GET", source.token_url, std::move(headers)), kAiReplyLimit);
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  const int status = reply.head.status;
  // 403 and 401 are picked out before the general check because the user can act on them, by
  // subscribing or signing in again.
  if (status == 403) {
    throw AppError(AppErrorKind::AI_013,
                   "GitHub Copilot subscription required — sign up at " + source.signup_url);
  }
  if (status == 401)
    throw AppError(AppErrorKind::AI_012, "GitHub OAuth token rejected — please sign in again");
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003,
                   status_message("Copilot session-token exchange failed", status, ai_error_body(reply)));
  }
  if (reply.truncated) throw reply_too_large_error(AppErrorKind::AI_003);
  SessionTokenRaw raw;
  try {
    raw = read_json_text<SessionTokenRaw>(reply.body);
  } catch (const JsonReadError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
  // The clock is read again because the exchange itself took time.
  const UtcDateTime now = source.clock->now();
  const auto unix_now = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), 0);
  // An expiry already past gives 0, not a negative span: 1000 against a clock at 1200 stores a
  // token that expires now. This caller still gets it, and the next one exchanges again.
  const std::int64_t remaining = std::max<std::int64_t>(raw.expires_at - unix_now, 0);
  cache.entry = CachedSessionToken{raw.token, now + std::chrono::seconds(remaining)};
  return raw.token;
}

void forget_session_token(SessionTokenCache& cache) {
  // Waits for an exchange in progress, since that holds the mutex throughout.
  std::lock_guard<FifoMutex> guard(cache.mutex);
  cache.entry.reset();
}

}  // namespace quillmere
