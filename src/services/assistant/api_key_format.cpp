/*
 * Checks, without asking any service, whether an API key's prefix fits the provider it is being
 * entered for. Depending on the provider, a key is refused for carrying a foreign prefix, refused
 * for lacking the right one, or not checked at all. A mismatch ends in refuse, which throws;
 * returning normally means no objection was found, not that the key works.
 */
#include "services/assistant/api_key_format.h"

#include <fmt/format.h>

#include <string>

#include "build_config.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// An empty prefix matches nothing; without that test it would match every key. Searching backwards
// from position 0 compares just the start of the key.
bool starts_with(std::string_view key, std::string_view prefix) {
  return !prefix.empty() && key.rfind(prefix, 0) == 0;
}

std::string pattern(std::string_view prefix) { return std::string(prefix) + "..."; }

// Builds the message from prefixes and names and is not given the key, so the key cannot end up in
// the error text. The Copilot case relies on this not returning: it has no break before the next
// case.
[[noreturn]] void refuse(AiProviderType kind, std::string_view detected, std::string_view shown,
                         std::string_view expected) {
  throw AppError(
      AppErrorKind::AI_011,
      fmt::format("This key looks like {} ({}) but you're configuring {}. Expected format: {}. If you "
                  "meant to add a {} key, switch to its tab.",
                  detected, shown, ai_provider_type_as_str(kind), expected, detected));
}

}  // namespace

// Trimming narrows the local view alone, so a caller that stores the key must trim its own copy. A
// key of nothing but whitespace counts as empty.
void validate_api_key_format(AiProviderType kind, std::string_view key) {
  namespace b = build_config;
  key = trim_unicode_whitespace(key);
  if (key.empty()) return;
  switch (kind) {
    // These three share a loose check: a key with an unfamiliar prefix passes, and one that
    // carries the Anthropic or Google prefix is refused.
    case AiProviderType::OpenAi:
    case AiProviderType::OpenRouter:
    case AiProviderType::DeepSeek:
      if (starts_with(key, b::kKeyPrefixAnthropic)) {
        refuse(kind, "Anthropic", pattern(b::kKeyPrefixAnthropic),
               pattern(b::kKeyPrefixOpenAi) + " (without ant- prefix)");
      }
      if (starts_with(key, b::kKeyPrefixGoogle)) {
        refuse(kind, "Google AI", pattern(b::kKeyPrefixGoogle), pattern(b::kKeyPrefixOpenAi));
      }
      return;
    case AiProviderType::Anthropic:
      if (!starts_with(key, b::kKeyPrefixAnthropic)) {
        refuse(kind, "a different provider", pattern(b::kKeyPrefixAnthropic),
               pattern(b::kKeyPrefixAnthropic));
      }
      return;
    case AiProviderType::GoogleAi:
      if (!starts_with(key, b::kKeyPrefixGoogle)) {
        refuse(kind, "a different provider", pattern(b::kKeyPrefixGoogle), pattern(b::kKeyPrefixGoogle));
      }
      return;
    // Accepted prefixes are tested first, then personal access tokens, which get advice of their
    // own, and whatever remains gets the general refusal.
    case AiProviderType::GithubCopilot:
      if (starts_with(key, b::kKeyPrefixGithubUser) || starts_with(key, b::kKeyPrefixGithubOauth)) return;
      if (starts_with(key, b::kKeyPrefixGithubPat) || starts_with(key, b::kKeyPrefixGithubFinePat)) {
        refuse(kind, "a GitHub Personal Access Token",
               pattern(b::kKeyPrefixGithubPat) + " / " + pattern(b::kKeyPrefixGithubFinePat),
               "Use 'Sign in with GitHub' — Copilot's API does not accept PATs");
      }
      refuse(kind, "a different provider", "GitHub OAuth/App token",
             fmt::format("{} or {} (issued by the Sign-in with GitHub flow)",
                         pattern(b::kKeyPrefixGithubUser), pattern(b::kKeyPrefixGithubOauth)));
    case AiProviderType::Ollama:
    case AiProviderType::Custom:
      return;
  }
}

}  // namespace quillmere
