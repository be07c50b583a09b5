#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/connections/connection.h"
#include "repositories/sqlite/sqlite_statement.h"
#include "repositories/sqlite/storage.h"

namespace quillmere {

class CredentialCipher;

// The columns every reader of stored connections selects, in the order the row decoders read.
inline constexpr const char* kConnectionColumns =
    "id, name, database_type, config, group_id, color, icon, favorite, read_only, notes, tags, "
    "status, order_index, created_at, updated_at, last_connected";

// One connections row as read, before decoding; `config` already parsed (null when the text is
// not JSON, so that decoding reports it as a configuration fault).
struct ConnectionRow {
  std::string id;
  std::string name;
  std::string database_type;
  Json config;
  std::optional<std::string> group_id;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  bool favorite = false;
  bool read_only = false;
  std::optional<std::string> notes;
  std::optional<std::string> tags;
  std::string status;
  std::optional<std::int32_t> order_index;
  UtcDateTime created_at{};
  UtcDateTime updated_at{};
  std::optional<UtcDateTime> last_connected;
};

// Reads the current row of a statement that selected kConnectionColumns. A null or wrongly typed
// column, an order_index outside 32 bits or a date-time in another form throws SqliteError.
ConnectionRow read_connection_row_columns(const Statement& row);

// Decodes a row: throws std::invalid_argument with "Unknown database type: {}" or "Failed to parse
// connection config: {}".
Connection connection_from_row(ConnectionRow row);

// Both steps; a decoding fault becomes a SqliteError carrying its message.
Connection row_to_connection(const Statement& row);

// Binds `id`, steps once and decodes the row; no row throws SqliteError::no_rows().
Connection query_connection_row(Statement& by_id, const std::string& id);

// With a cipher, the configuration unsealed leniently (never fails); without one, the plaintext
// guard decides (AppError ENC_003).
Connection unseal_connection_lenient(const std::shared_ptr<const CredentialCipher>& cipher,
                                     Connection connection);

// With a cipher, the configuration unsealed strictly (a secret that cannot be opened is the cipher's
// AppError, ENC_002 or ENC_005); without one, the plaintext guard decides (AppError ENC_003).
Connection unseal_connection_config(const std::shared_ptr<const CredentialCipher>& cipher,
                                    Connection connection);

// The stored connection with that id, its secrets unsealed; nothing when no row has the id.
// Throws AppError (SYS_004 for database and decoding faults, ENC_003 from the guard).
std::optional<Connection> repo_get_connection_lenient(Storage& storage,
                                                      const std::shared_ptr<const CredentialCipher>& cipher,
                                                      const std::string& id);

}  // namespace quillmere
