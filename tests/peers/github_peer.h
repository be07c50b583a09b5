#pragma once

#include <cstdint>
#include <string>

#include "peers/http_peer.h"

namespace quillmere::testing {

// GitHub's side of the Copilot sign-in and token exchange, as JSON answers for the scripted peer.

// The session-token exchange's reply: {"token", "expires_at" (Unix seconds), "refresh_in"}.
PeerResponse copilot_token_answer(const std::string& token, std::int64_t expires_at);
// The device-code reply of the device flow.
PeerResponse device_code_answer(const std::string& device_code, std::uint64_t interval);
// One poll's reply: an OAuth error ("authorization_pending", "slow_down", ...), optionally with a
// new interval. GitHub answers them with status 200.
PeerResponse oauth_error_answer(const std::string& error, std::int64_t interval = -1);
PeerResponse oauth_token_answer(const std::string& access_token);

}  // namespace quillmere::testing
