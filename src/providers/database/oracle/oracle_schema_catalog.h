#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/result_rows.h"
#include "domain/database/typed_param.h"

namespace quillmere {

// What the Oracle catalogue reads stand on: the statement runner, the cell readers, the name
// resolution and the session's container name. All reads use the ALL_* dictionary views.

// Runs one catalogue statement with its binds (:1, :2 ... by position) through the provider's
// own read and answers its rows; the read's error passes through.
using OracleCatalogQuery = std::function<ResultRows(const std::string& sql, ParamList binds)>;

// The text of a text cell; every other cell, and a missing one, reads as "".
std::string oracle_cell_text(const ResultRows& rows, std::size_t row, std::size_t column);
// The text of a text cell, or none.
std::optional<std::string> oracle_cell_opt_text(const ResultRows& rows, std::size_t row, std::size_t column);
// An integer cell within the signed 64-bit range, or a text cell whose trimmed text is an
// optional sign and decimal digits within it (NUMBER columns arrive as their text); else none.
std::optional<std::int64_t> oracle_cell_i64(const ResultRows& rows, std::size_t row, std::size_t column);
// oracle_cell_opt_text trimmed of white space at both ends: a column default as the dictionary
// keeps it (an all-blank default becomes "").
std::optional<std::string> oracle_cell_default(const ResultRows& rows, std::size_t row, std::size_t column);

struct OracleObjectName {
  std::string owner;
  std::string name;
  bool operator==(const OracleObjectName&) const = default;
};

// OWNER.NAME: the owner upper-cased (Unicode rules; an empty owner stays empty), the name after
// the first dot as written, and no statement runs. A bare NAME gets the current schema.
OracleObjectName resolve_oracle_object_name(const OracleCatalogQuery& query, std::string_view name);
// A schema that is given and not blank, upper-cased; otherwise the session's current schema.
// Throws CONN_008 "No current Oracle schema" when the server names none.
std::string resolve_oracle_schema(const OracleCatalogQuery& query, const std::optional<std::string>& schema);

// The container (PDB) or database name of a session, once found; emptied by every connect and
// disconnect. Its lock is held only while the text is read or written, never across a statement.
class OracleDatabaseNameCache {
 public:
  std::optional<std::string> get() const;
  void set(std::string name);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
};

// The session's container name (CON_NAME), else its database name (DB_NAME); none when the
// server gives neither. A name found is cached.
std::optional<std::string> oracle_current_container(const OracleCatalogQuery& query,
                                                    OracleDatabaseNameCache& cache);

}  // namespace quillmere
