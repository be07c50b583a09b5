/*
 * Looks up the primary key of a table or view with a single dictionary query and checks each
 * returned cell before trusting the result. The given name is split into binds and a display form
 * for messages. The shape of the rows carries the answer: no row means no such object, one row
 * with a null column name means no key, and otherwise each row is one key column.
 */
#include "providers/database/oracle/oracle_primary_key.h"

#include <optional>
#include <string_view>

#include "support/error/oracle_catalog_errors.h"
#include "support/text/debug_quoted.h"
#include "support/text/unicode_lower.h"
#include "support/text/unicode_trim.h"

namespace quillmere {

namespace {

// The outer joins keep the object's row when it has no primary key, which is what separates "no
// key" from "no such object". A null first bind makes NVL choose the session's current schema.
constexpr char kPrimaryKeySql[] =
    "SELECT cc.column_name, tc.hidden_column FROM all_objects o LEFT JOIN all_constraints c ON c.owner = "
    "o.owner "
    "AND c.table_name = o.object_name AND c.constraint_type = 'P' LEFT JOIN all_cons_columns cc ON cc.owner "
    "= "
    "c.owner AND cc.constraint_name = c.constraint_name LEFT JOIN all_tab_cols tc ON tc.owner = cc.owner AND "
    "tc.table_name = cc.table_name AND tc.column_name = cc.column_name WHERE o.owner = NVL(:1, "
    "SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA')) AND o.object_name = :2 AND o.object_type IN ('TABLE', 'VIEW') "
    "ORDER BY cc.position";
constexpr char kKeyColumnLabel[] = "key column name";
constexpr char kHiddenFlagLabel[] = "hidden flag";

// Refusals that mean the user may not read the dictionary views, not that the lookup failed.
bool refused_for_privilege(std::string_view message) {
  return message.find("ORA-01031") != std::string_view::npos ||
         message.find("ORA-00942") != std::string_view::npos;
}

// A cell as the messages show it: null and an empty text told apart.
std::string rendering(const OracleTextCell& cell) { return cell.text ? debug_quoted(*cell.text) : "null"; }

// An absent schema stands for the current one; display is used only in error messages.
struct KeyName {
  std::optional<std::string> schema;
  std::string name;
  std::string display;
};

KeyName split_name(const std::string& table) {
  const std::size_t dot = table.find('.');
  if (dot == std::string::npos) return {std::nullopt, table, table};
  const std::string_view owner = std::string_view(table).substr(0, dot);
  std::string name = table.substr(dot + 1);
  // A blank owner counts as none: " .EMP" is looked up as EMP in the current schema.
  if (trim_unicode_white_space(owner).empty()) return {std::nullopt, name, name};
  // Only the owner is upper-cased, the name keeps its letter case: "hr.Emp" searches for owner HR
  // and object Emp.
  std::string schema = unicode_upper(owner);
  return {schema, name, schema + "." + name};
}

}  // namespace

MetadataAnswer<std::string> oracle_primary_key_columns(const OracleTextQuery& query,
                                                       const std::string& table) {
  const KeyName key = split_name(table);
  OracleBindList binds;
  // The order of the binds has to match the statement: :1 is the schema, :2 the object name.
  binds.push_back(key.schema ? OracleBindValue{OracleBindText{*key.schema}}
                             : OracleBindValue{OracleBindNull{}});
  binds.push_back(OracleBindText{key.name});
  std::vector<OracleTextRow> rows;
  try {
    rows = query(kPrimaryKeySql, std::move(binds));
  } catch (const AppError& error) {
    // A refused read becomes an answer of its own, so callers can tell it from an empty key; other
    // errors pass through unchanged.
    if (refused_for_privilege(error.message())) return MetadataAnswer<std::string>::permission_denied();
    throw;
  }
  if (rows.empty()) throw oracle_primary_key_no_object_error(key.display);

  auto undecodable = [&](const char* label, const std::string& detail) {
    return oracle_primary_key_cell_error(key.display, label, detail);
  };
  std::vector<std::string> columns;
  bool hidden = false;
  for (const OracleTextRow& row : rows) {
    if (row.empty()) throw undecodable(kKeyColumnLabel, "missing cell");
    const OracleTextCell& name = row[0];
    // For a cell marked as an error, the text holds the detail to report, not a column name.
    if (name.error) throw undecodable(kKeyColumnLabel, name.text.value_or(""));
    // This must come before the next check: a null name is valid only as the sole row, and among
    // several rows it is an error.
    if (!name.text && rows.size() == 1) return MetadataAnswer<std::string>::found({});
    if (!name.text || name.text->empty()) throw undecodable(kKeyColumnLabel, rendering(name));
    if (row.size() < 2) throw undecodable(kHiddenFlagLabel, "missing cell");
    const OracleTextCell& flag = row[1];
    if (flag.error) throw undecodable(kHiddenFlagLabel, flag.text.value_or(""));
    // Comparing the optional directly also rejects a null flag, since an empty optional equals
    // neither text.
    if (flag.text != "NO" && flag.text != "YES") throw undecodable(kHiddenFlagLabel, rendering(flag));
    hidden = hidden || flag.text == "YES";
    columns.push_back(*name.text);
  }
  // Decided after the loop, so an unreadable cell in a later row still throws. One hidden column
  // empties the whole answer, because a partial key would not identify a row.
  if (hidden) return MetadataAnswer<std::string>::found({});
  return MetadataAnswer<std::string>::found(std::move(columns));
}

}  // namespace quillmere
