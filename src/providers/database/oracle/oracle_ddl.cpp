/*
 * Fetches the DDL text of tables and routines by resolving the given name to an owner and object,
 * then running one query whose single cell is the answer. An empty cell text is turned into an
 * error that carries the name as the caller wrote it.
 */
#include "providers/database/oracle/oracle_ddl.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/error/oracle_catalog_errors.h"
#include "support/text/unicode_lower.h"

namespace quillmere {

namespace {

// These texts go into the SQL statement itself, so an entry must be a literal that is valid
// between single quotes.
constexpr std::array<std::string_view, 7> kRoutineTypes = {
    "FUNCTION", "PROCEDURE", "PACKAGE", "PACKAGE BODY", "TRIGGER", "TYPE", "TYPE BODY"};

// GET_DDL takes the object name first, then its schema.
std::string fetch_ddl(const OracleCatalogQuery& query, std::string_view object_type,
                      const OracleObjectName& object) {
  // Only the object type is joined into the text; the name and owner travel as bound values and
  // need no quoting.
  const std::string sql =
      "SELECT DBMS_METADATA.GET_DDL('" + std::string(object_type) + "', :1, :2) FROM DUAL";
  return oracle_cell_text(query(sql, {TypedParam{object.name}, TypedParam{object.owner}}), 0, 0);
}

}  // namespace

std::string oracle_table_ddl(const OracleCatalogQuery& query, const std::string& table) {
  std::string ddl = fetch_ddl(query, "TABLE", resolve_oracle_object_name(query, table));
  if (ddl.empty()) throw oracle_no_table_ddl_error(table);
  return ddl;
}

std::string oracle_routine_ddl(const OracleCatalogQuery& query, const std::string& name,
                               const std::string& routine_type) {
  const OracleObjectName object = resolve_oracle_object_name(query, name);
  const std::string type = unicode_upper(routine_type);
  const auto allowed = std::find(kRoutineTypes.begin(), kRoutineTypes.end(), type);
  // The error shows the caller's spelling, while the statement below gets the list's own
  // upper-case entry.
  if (allowed == kRoutineTypes.end()) throw oracle_unsupported_routine_type_error(routine_type);
  std::string ddl = fetch_ddl(query, *allowed, object);
  if (ddl.empty()) throw oracle_no_routine_ddl_error(name);
  return ddl;
}

}  // namespace quillmere
