#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// What one statement does, as the classifier sees it.
enum class StatementKind : std::uint8_t {
  Read = 0,
  Write = 1,
  Ddl = 2,
  Tcl = 3,
  Utility = 4,
  Unknown = 5,
};

// The answer of a provider's statement classification.
struct StatementClassification {
  StatementKind kind = StatementKind::Unknown;
  // The statement cannot change data or schema.
  bool is_read_only = false;

  bool operator==(const StatementClassification&) const = default;
};

// "read", "write", "ddl", "tcl", "utility", "unknown".
std::string_view statement_kind_json_name(StatementKind kind);
// "Read", "Write", "DDL", "TCL", "Utility", "Unknown".
std::string_view statement_kind_display_name(StatementKind kind);

}  // namespace quillmere
