#pragma once

#include <string>

namespace quillmere {

// Where the AI clients send their requests: the services' API bases (paths are appended as they
// are, no slash added or removed), GitHub's hosts and the OAuth client id of the Copilot sign-in.
// The build's settings by default; the tests point them at local peers.
struct AiEndpoints {
  std::string openai;
  std::string openrouter;
  std::string deepseek;
  std::string anthropic;
  std::string gemini;
  std::string ollama;
  std::string copilot_api;
  std::string github_api;
  std::string github_web;
  std::string copilot_signup;
  std::string oauth_client_id;
};

AiEndpoints default_ai_endpoints();

}  // namespace quillmere
