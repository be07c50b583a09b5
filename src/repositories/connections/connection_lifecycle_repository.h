#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/connections/connection.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

class CredentialCipher;

// The statements of the connection lifecycle on the connections table. Each takes the Storage
// lock itself, only around its statement, and throws AppError (SQLite failures as SYS_004).

// The stored connection with every secret opened strictly: with a cipher a secret that cannot be
// opened is the cipher's error; without one the plaintext guard decides (ENC_003). None when no
// row has the id.
std::optional<Connection> repo_get_connection(Storage& storage,
                                              const std::shared_ptr<const CredentialCipher>& cipher,
                                              const std::string& id);

// The stored configuration text of a connection, secrets sealed; none when no row has the id.
std::optional<std::string> repo_get_connection_config_text(Storage& storage, const std::string& id);

// What a write on a connection needs of its stored row: its name and whether it is read-only.
struct StoredAccess {
  std::string name;
  bool read_only = false;
};
// The stored row's name and read-only flag (no secret is read); none when no row has the id.
std::optional<StoredAccess> repo_get_connection_access(Storage& storage, const std::string& id);

// last_connected = now. An id without a row changes nothing.
void repo_touch_last_connected(Storage& storage, const std::string& id, UtcDateTime now);

// status = "inactive" or "active", updated_at = now. An id without a row changes nothing.
void repo_set_connection_status(Storage& storage, const std::string& id, bool inactive, UtcDateTime now);

}  // namespace quillmere
