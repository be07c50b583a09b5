#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/runtime/fifo_mutex.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

class Clock;

struct CachedSessionToken {
  std::string token;
  UtcDateTime expires_at;
};

// The Copilot session token of one client object. `mutex` is held across the whole exchange, so
// concurrent callers wait for the first one's token instead of exchanging again.
struct SessionTokenCache {
  FifoMutex mutex;
  std::optional<CachedSessionToken> entry;  // guarded by mutex
};

// Where and how the GitHub token is exchanged.
struct SessionTokenSource {
  std::string token_url;     // GitHub's API host + "/copilot_internal/v2/token"
  std::string signup_url;    // shown when the account has no Copilot
  std::string github_token;  // the OAuth token of the sign-in
  std::shared_ptr<const Clock> clock;
};

// Renewal margin: a token with this little left is exchanged again before use.
inline constexpr auto kSessionTokenMargin = std::chrono::seconds(300);

// The cached token while it has more than the margin left, else a new one from the exchange,
// stored. Throws AppError: AI_012 for 401, AI_013 for 403, AI_003 otherwise (the cache unchanged).
std::string get_session_token(SessionTokenCache& cache, const SessionTokenSource& source);

// Empties the cache (the chat service refused the token).
void forget_session_token(SessionTokenCache& cache);

}  // namespace quillmere
