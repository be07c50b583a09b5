/*
 * Finds the secrets in the JSON form of a connection configuration and decides whether they may
 * pass without encryption. One static table names the fields, find_secret resolves an entry
 * against a configuration, and the plaintext check walks the table with it, so a new table entry
 * is covered by that check at once.
 */
#include "domain/connection_secrets.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include "support/error/app_error.h"

namespace quillmere {

std::span<const SecretField> connection_secret_fields() {
  // Static storage keeps the returned span valid after the call.
  static constexpr SecretField kFields[] = {
      {"auth", "password"},       {"auth", "apiKey"},          {"auth", "token"},
      {"auth", "privateKey"},     {"auth", "certificate"},     {"auth", "secretAccessKey"},
      {"auth", "sessionToken"},   {"auth", "credentials"},     {"", "connectionString"},
      {"sshTunnel", "password"},  {"sshTunnel", "privateKey"}, {"sshTunnel", "passphrase"},
      {"ssl", "clientKeyPassword"},
  };
  return kFields;
}

// The pointer refers into config and lasts only as long as that value stays in place. A
// configuration or nested record that is not an object counts as holding no secret.
const Json* find_secret(const Json& config, const SecretField& field) {
  if (!config.is_object()) return nullptr;
  const Json* record = &config;
  if (!field.record.empty()) {
    auto it = config.find(field.record);
    if (it == config.end() || !it->is_object()) return nullptr;
    record = &*it;
  }
  auto value = record->find(field.key);
  if (value == record->end() || value->is_null()) return nullptr;
  return &*value;
}

// Casting const away is sound here because the caller passed a mutable config.
Json* find_secret(Json& config, const SecretField& field) {
  return const_cast<Json*>(find_secret(static_cast<const Json&>(config), field));
}

void check_plaintext_credentials(const Json& config) {
  bool has_secret = false;
  for (const SecretField& field : connection_secret_fields()) {
    if (find_secret(config, field)) has_secret = true;
  }
  // Leaves before the environment is read, so a configuration without secrets passes silently
  // whatever the variable says.
  if (!has_secret) return;
  const char* allow = std::getenv("QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS");
  if (allow && std::strcmp(allow, "1") == 0) {
    spdlog::warn("credential encryption unavailable; secrets pass in plaintext because "
                 "QUILLMERE_ALLOW_PLAINTEXT_CREDENTIALS=1");
    return;
  }
  throw app_error_with_message(
      AppErrorKind::ENC_003,
      "credential encryption unavailable; refusing to persist secrets in plaintext");
}

}  // namespace quillmere
