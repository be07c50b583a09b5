/*
 * Signs a user in to GitHub by the OAuth device flow. start_device_flow obtains the codes; the
 * caller shows the user code and then passes the device code and interval to
 * poll_for_access_token, which waits and asks in turn until there is a token or a final error.
 * Both send their forms through post_form and parse replies with read_reply, which relies on the
 * JsonReader specialisations here. Time, sleeping and cancellation all come from the settings, and
 * no state is kept between calls.
 */
#include "providers/ai/copilot/device_flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "providers/ai/ai_http.h"
#include "providers/ai/ai_request.h"
#include "providers/database/runtime/clock.h"
#include "support/error/assistant_errors.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

// The fields are optional because the same endpoint answers with either a token or an error, and
// the poll decides by which one is present.
struct OAuthTokenRaw {
  std::optional<std::string> access_token;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::uint64_t> interval;
};

// Replaces an interval of exactly 0; a short one such as 1 is kept.
constexpr std::uint64_t kDefaultInterval = 5;

// Percent-encodes every byte outside the unreserved set, so "read:user" becomes "read%3Auser". A
// space becomes "%20", not "+".
std::string form_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // std::isalnum is undefined for negative values, which a plain char may hold for bytes above
    // 127.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string form(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_escape(name) + "=" + form_escape(value);
  }
  return out;
}

AppError cancelled_error() { return AppError(AppErrorKind::AI_003, "Device flow sign-in was cancelled"); }

// Asks for JSON explicitly, since read_reply can parse nothing else. Transport failures become
// AI_003, and a cancel during the request gives the same error as a cancel during the wait, so
// callers see one outcome for both.
AiReply post_form(const DeviceFlowSettings& settings, const std::string& url, std::string body) {
  HttpRequest request = ai_request(
      "POST", url, {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}});
  request.body = std::move(body);
  request.timeouts.total = settings.request_deadline;
  try {
    return ai_fetch(request, kAiReplyLimit, [&cancel = settings.cancel] { return cancel.fired(); });
  } catch (const HttpError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  } catch (const HttpCancelled&) {
    throw cancelled_error();
  }
}

template <class T>
T read_reply(const AiReply& reply) {
  // Checked before parsing, because a cut body would otherwise be reported as malformed JSON and
  // hide the real cause.
  if (reply.truncated) throw reply_too_large_error(AppErrorKind::AI_003);
  try {
    return read_json_text<T>(reply.body);
  } catch (const JsonReadError& e) {
    throw AppError(AppErrorKind::AI_003, e.what());
  }
}

// Called first by both entry points, so a missing id fails before any request or wait.
void require_client_id(const DeviceFlowSettings& settings) {
  if (settings.client_id.empty()) {
    throw AppError(AppErrorKind::AI_003,
                   "This build has no GitHub OAuth client id, so it cannot sign in to GitHub Copilot");
  }
}

}  // namespace

// All five fields are required: an answer that lacks one is an error, not a code with zeros in it.
// This specialisation must stay above start_device_flow, where read_reply is first instantiated
// for the type.
template <>
struct JsonReader<DeviceCode> {
  static DeviceCode read(const Json& node) {
    using D = DeviceCode;
    static constexpr auto reader = record_reader<D>(
        "DeviceCodeRaw", required_field<&D::device_code>("device_code"),
        required_field<&D::user_code>("user_code"), required_field<&D::verification_uri>("verification_uri"),
        required_field<&D::expires_in>("expires_in"), required_field<&D::interval>("interval"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<OAuthTokenRaw> {
  static OAuthTokenRaw read(const Json& node) {
    using O = OAuthTokenRaw;
    static constexpr auto reader = record_reader<O>(
        "OAuthTokenRaw", optional_field<&O::access_token>("access_token"), optional_field<&O::error>("error"),
        optional_field<&O::error_description>("error_description"), optional_field<&O::interval>("interval"));
    return reader.read(node);
  }
};

// The sleeper does not report why it returned, so its caller must check the token afterwards.
Sleeper thread_sleeper() {
  return [](std::chrono::seconds wait, const CancelToken& cancel) { cancel.wait_for(wait); };
}

DeviceCode start_device_flow(const DeviceFlowSettings& settings) {
  require_client_id(settings);
  const AiReply reply = post_form(settings, settings.github_web + "/login/device/code",
                                  form({{"client_id", settings.client_id}, {"scope", "read:user"}}));
  if (!reply.head.is_success()) {
    throw AppError(AppErrorKind::AI_003,
                   status_message("Device flow start failed", reply.head.status, ai_error_body(reply)));
  }
  return read_reply<DeviceCode>(reply);
}

// Each round works out the time left, sleeps, checks for a cancel, asks once and then acts on the
// answer. Leaves by returning the token or by throwing.
std::string poll_for_access_token(const DeviceFlowSettings& settings, const std::string& device_code,
                                  std::uint64_t interval_secs, std::chrono::seconds expires_in) {
  require_client_id(settings);
  const UtcDateTime start = settings.clock->now();
  std::uint64_t interval = interval_secs == 0 ? kDefaultInterval : interval_secs;
  // The form is the same for every poll, so it is built once.
  const std::string body = form({{"client_id", settings.client_id},
                                 {"device_code", device_code},
                                 {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
  const auto expired = [] {
    return AppError(AppErrorKind::AI_003, "Device code expired before authorization completed");
  };
  // With an interval of 5 and a limit of 12 seconds, ignoring request time, the polls fall at 5,
  // 10 and 12: in the third round 2 seconds are left, so the wait is cut to 2 and marked as the
  // last.
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(settings.clock->now() - start);
    if (elapsed > expires_in) throw expired();
    const auto left = expires_in - elapsed;
    // The cap is applied while the value is still unsigned. Without it, a huge interval could turn
    // negative in the cast and remove the wait.
    const auto wait =
        std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(interval, 3600)));
    // The wait that reaches the limit is the last one: one poll more, at the limit.
    const bool last = wait >= left;
    settings.sleep(last ? left : wait, settings.cancel);
    // A cancel ends the sleep early, so this check keeps one more request from being sent.
    if (settings.cancel.fired()) throw cancelled_error();
    const AiReply reply = post_form(settings, settings.github_web + "/login/oauth/access_token", body);
    if (!reply.head.is_success()) {
      throw AppError(AppErrorKind::AI_003,
                     status_message("Device flow poll failed", reply.head.status, ai_error_body(reply)));
    }
    OAuthTokenRaw token;
    try {
      // The parse error is replaced by one that names the HTTP status, which says more about a
      // proxy or error page.
      token = read_reply<OAuthTokenRaw>(reply);
    } catch (const AppError&) {
      throw AppError(
          AppErrorKind::AI_003,
          fmt::format("Device flow poll failed: the answer (HTTP {}) is not JSON", reply.head.status));
    }
    // A token wins even if the answer also carries an error.
    if (token.access_token) return *token.access_token;
    if (!token.error)
      throw AppError(AppErrorKind::AI_003, "OAuth response missing both access_token and error");
    const std::string& error = *token.error;
    // Must come before the two cases that continue. Otherwise a pending answer at the limit would
    // start another round with no time left to wait, and poll again at once.
    if ((error == "authorization_pending" || error == "slow_down") && last) throw expired();
    if (error == "authorization_pending") continue;
    // From an interval of 5, an answer without an interval gives 10, and one that names 15 gives
    // 15.
    if (error == "slow_down") {
      // Five seconds more for this and every later poll; a longer interval the server names wins.
      interval = std::max(interval + 5, token.interval.value_or(0));
      continue;
    }
    if (error == "expired_token")
      throw AppError(AppErrorKind::AI_003, "Device code expired — please try again");
    // A refusal has its own kind, so callers can tell the user's decision from a failure.
    if (error == "access_denied") throw AppError(AppErrorKind::AI_002, "GitHub authorization was denied");
    throw AppError(AppErrorKind::AI_003,
                   fmt::format("OAuth error: {} — {}", error, token.error_description.value_or("")));
  }
}

}  // namespace quillmere
