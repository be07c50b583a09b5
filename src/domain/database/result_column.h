#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/param_kind.h"

namespace quillmere {

// Whether the front end may edit a column's values in place.
enum class Editability : std::uint8_t { Native = 0, Degraded = 1, Readonly = 2 };

// The shape of a column's type on the server.
enum class TypeStructure : std::uint8_t {
  Base = 0,
  Enum = 1,
  Domain = 2,
  Composite = 3,
  Range = 4,
  Pseudo = 5,
};

// The column of a table a result value was read from, as the server names it: its table's and its
// own number there, or, on a server that names rather than numbers them, the database, table and
// column names. Set by a provider whose server says so for every column it reads.
struct ColumnOrigin {
  std::uint32_t table = 0;
  std::int32_t column = 0;
  std::string database;
  std::string table_name;
  std::string column_name;

  // Whether a result value of this origin is the column `described` (a table's descriptor): the
  // same numbers and names, the database only where the result names one (MariaDB's prepared
  // statements name none).
  bool is(const ColumnOrigin& described) const {
    return table == described.table && column == described.column && table_name == described.table_name &&
           column_name == described.column_name && (database.empty() || database == described.database);
  }

  bool operator==(const ColumnOrigin&) const = default;
};

// The value class of a column: one primitive kind, or none (a column whose values have no single
// class, written as the "variant" group).
using ColumnValueKind = std::optional<ParamKind>;

// One column of a `QueryResult`, in result order.
struct ResultColumn {
  std::string name;
  // The type as shown to the user.
  std::string type;
  ColumnValueKind kind = ParamKind::String;
  Editability editability = Editability::Native;
  bool nullable = false;
  bool primary_key = false;
  bool unique = false;
  bool auto_increment = false;
  std::optional<std::vector<std::string>> enum_values;
  std::optional<TypeStructure> type_structure;
  std::optional<std::string> native_type_name;
  // Set by a provider that knows the value is not one column of the statement's one source
  // table (an expression, a column of a join): it stays read-only whatever that table's
  // metadata says of a column of the same name.
  bool detached = false;
  // In a result: where the server says the value comes from. In a table's descriptor: the
  // column itself. A result column whose origin is not its descriptor's is no column of that
  // table, whatever its name.
  std::optional<ColumnOrigin> origin;

  bool operator==(const ResultColumn&) const = default;
};

// "native", "degraded", "readonly".
std::string_view editability_name(Editability editability);
// "base", "enum", "domain", "composite", "range", "pseudo".
std::string_view type_structure_name(TypeStructure structure);

}  // namespace quillmere
