/*
 * Builds GitHub's sign-in and token replies with fixed sample fields around the values a test
 * passes in. Each goes through `json`, which writes the body and sets the content type.
 */
#include "peers/github_peer.h"

#include <nlohmann/json.hpp>

namespace quillmere::testing {
namespace {

// The ordered JSON type keeps the fields in the order they are written here.
PeerResponse json(const nlohmann::ordered_json& body) {
  PeerResponse answer = peer_ok(body.dump());
  answer.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  return answer;
}

}  // namespace

PeerResponse copilot_token_answer(const std::string& token, std::int64_t expires_at) {
  return json({{"token", token}, {"expires_at", expires_at}, {"refresh_in", 1500}});
}

PeerResponse device_code_answer(const std::string& device_code, std::uint64_t interval) {
  return json({{"device_code", device_code},
               {"user_code", "WDJB-MJHT"},
               {"verification_uri", "https://github.com/login/device"},
               {"expires_in", 899},
               {"interval", interval}});
}

PeerResponse oauth_error_answer(const std::string& error, std::int64_t interval) {
  nlohmann::ordered_json body = {
      {"error", error},
      {"error_description", "The authorization request is still pending."},
      {"error_uri", "https://docs.github.com/developers/apps/authorizing-oauth-apps"}};
  // A negative interval, the default, leaves the field out; 0 is still sent.
  if (interval >= 0) body["interval"] = interval;
  return json(body);
}

PeerResponse oauth_token_answer(const std::string& access_token) {
  return json({{"access_token", access_token}, {"token_type", "bearer"}, {"scope", "read:user"}});
}

}  // namespace quillmere::testing
