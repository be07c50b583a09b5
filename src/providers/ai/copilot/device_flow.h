#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

class Clock;

// GitHub's answer to the device-code request.
struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

// Waits out one polling interval, or less once the token fires; injected so that tests need not
// sleep.
using Sleeper = std::function<void(std::chrono::seconds, const CancelToken&)>;
Sleeper thread_sleeper();

struct DeviceFlowSettings {
  std::string github_web;  // GitHub's web host, "/login/device/code" and "/login/oauth/access_token" below it
  std::string client_id;   // the OAuth application's client id
  std::shared_ptr<const Clock> clock;
  Sleeper sleep;
  // How long one request to GitHub may take in all: a stalled endpoint ends the flow with AI_003.
  std::chrono::milliseconds request_deadline{10000};
  // Ends the poll's wait and its request at once (AI_003 "Device flow sign-in was cancelled").
  CancelToken cancel;
};

// The polling limit, from the start of the poll, when the code's own lifetime is not known.
inline constexpr auto kDevicePollLimit = std::chrono::seconds(600);

// Asks GitHub for a device code and a user code. Throws AppError AI_003.
DeviceCode start_device_flow(const DeviceFlowSettings& settings);

// Polls until the user has approved (the access token), refused (AI_002 "GitHub authorization
// was denied"), or the code expired or `expires_in` (the code's lifetime left) passed (AI_003).
// No wait goes past `expires_in`: a wait the limit cuts short is followed by one last poll, and
// each request has the settings' deadline, so the flow ends on time also on a stalled endpoint.
// An interval of 0 waits 5 s, the default RFC 8628 gives, so that a bad answer cannot make it poll
// without pause; "slow_down" adds 5 s to it for every later poll, as that RFC says. A poll answered
// with an error status or a body that is not JSON fails with AI_003 naming the status. The
// settings' cancel ends the poll while it waits or asks.
std::string poll_for_access_token(const DeviceFlowSettings& settings, const std::string& device_code,
                                  std::uint64_t interval_secs,
                                  std::chrono::seconds expires_in = kDevicePollLimit);

}  // namespace quillmere
