/*
 * Single-row reads and small updates on the connections table, each keyed by id. The strict read
 * fetches the sealed record through repo_find_connection and then opens its secrets with
 * unseal_connection_config. The others prepare a narrow statement of their own, so they decode no
 * full row and need no cipher. A read answers an unknown id with an empty optional, while the two
 * updates do not look at how many rows matched.
 */
#include "repositories/connections/connection_lifecycle_repository.h"

#include <string_view>

#include "repositories/connections/catalogue_columns.h"
#include "repositories/connections/connection_repository.h"
#include "repositories/connections/connection_rows.h"

namespace quillmere {

std::optional<Connection> repo_get_connection(Storage& storage,
                                              const std::shared_ptr<const CredentialCipher>& cipher,
                                              const std::string& id) {
  // The row is read under the lock; the unsealing runs after it is released.
  std::optional<Connection> found = repo_find_connection(storage, id);
  if (!found) return std::nullopt;
  return unseal_connection_config(cipher, std::move(*found));
}

std::optional<std::string> repo_get_connection_config_text(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  return with_sqlite_errors([&]() -> std::optional<std::string> {
    Statement stmt = db.prepare("SELECT config FROM connections WHERE id = ?1");
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    // The column is returned unparsed, so even a text that would not decode as a configuration
    // comes back.
    return stmt.text(0);
  });
}

std::optional<StoredAccess> repo_get_connection_access(Storage& storage, const std::string& id) {
  auto db = storage.lock();
  return with_sqlite_errors([&]() -> std::optional<StoredAccess> {
    Statement stmt = db.prepare("SELECT name, read_only FROM connections WHERE id = ?1");
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    // The flag is stored as an integer: 0 reads as false and any other number as true.
    return StoredAccess{stmt.text(0), stmt.int64(1) != 0};
  });
}

void repo_touch_last_connected(Storage& storage, const std::string& id, UtcDateTime now) {
  auto db = storage.lock();
  with_sqlite_errors([&] {
    // updated_at is left alone here, so connecting does not count as an edit.
    Statement stmt = db.prepare("UPDATE connections SET last_connected = ?2 WHERE id = ?1");
    stmt.bind(1, id).bind(2, utc_datetime_to_rfc3339(now)).run();
  });
}

void repo_set_connection_status(Storage& storage, const std::string& id, bool inactive, UtcDateTime now) {
  auto db = storage.lock();
  with_sqlite_errors([&] {
    Statement stmt = db.prepare("UPDATE connections SET status = ?2, updated_at = ?3 WHERE id = ?1");
    stmt.bind(1, id)
        .bind(2, std::string_view(inactive ? "inactive" : "active"))
        .bind(3, utc_datetime_to_rfc3339(now))
        .run();
  });
}

}  // namespace quillmere
