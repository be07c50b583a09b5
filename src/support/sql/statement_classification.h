#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// What a statement does, as the classifier labels it; written to JSON by its name.
enum class StatementKind : std::uint8_t {
  Read = 0,     // returns a row set
  Write = 1,    // changes rows, returns an affected count
  Ddl = 2,      // changes the schema
  Tcl = 3,      // transaction control
  Utility = 4,  // session, privilege or engine command
  Unknown = 5,  // not recognised, not understood, or more than one statement
};

// "read", "write", "ddl", "tcl", "utility" or "unknown".
std::string_view statement_kind_name(StatementKind kind);

struct StatementClassification {
  bool is_read_only = false;                    // "isReadOnly"
  StatementKind kind = StatementKind::Unknown;  // "kind"
  // A write that also answers rows (INSERT ... RETURNING, a WITH whose expressions change data):
  // it runs as a read, so that its rows come back.
  bool returns_rows = false;

  bool operator==(const StatementClassification&) const = default;
};

// Whether a text may be wrapped for paging or limited automatically.
struct LimitInspection {
  bool is_single_read_query = false;  // one statement, a query, not data-modifying
  bool writes_data = false;           // the first statement is a data-modifying query
  bool has_own_limit = false;         // the first statement is a query with a top-level LIMIT/FETCH

  bool operator==(const LimitInspection&) const = default;
};

}  // namespace quillmere
