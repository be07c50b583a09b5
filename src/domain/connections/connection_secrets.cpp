/*
 * Finds out whether a configuration carries secrets and decides whether they may pass unencrypted;
 * a configuration without any passes before the environment is consulted.
 */
#include "domain/connections/connection_secrets.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include "support/error/app_error.h"

namespace quillmere {

bool has_secrets(const ConnectionConfig& config) {
  bool found = false;
  // The walk cannot stop early, so each callback keeps an earlier hit by or-ing it in.
  for_each_secret_field(
      config, [&](const std::optional<std::string>& text) { found = found || text.has_value(); },
      [&](const std::optional<Json>& value) { found = found || value.has_value(); });
  return found;
}

void check_plaintext_credentials(const ConnectionConfig& config) {
  if (!has_secrets(config)) return;
  // Read anew on each call. The match is exact, so "true" or "1 " still leads to the throw.
  const char* allow = std::getenv("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS");
  if (allow && std::strcmp(allow, "1") == 0) {
    spdlog::warn(
        "credential encryption unavailable; secrets pass in plaintext because "
        "QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS=1");
    return;
  }
  throw app_error_with_message(AppErrorKind::ENC_003,
                               "credential encryption unavailable; refusing to persist secrets in plaintext");
}

}  // namespace quillmere
