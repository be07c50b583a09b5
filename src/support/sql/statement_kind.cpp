/*
 * Gives a StatementKind its two spellings, a lower-case name for data and a capitalised one for
 * display. In both functions Unknown leaves the switch for the final return, so a value outside
 * the enumeration also gets a name.
 */
#include "support/sql/statement_kind.h"

namespace quillmere {

std::string_view statement_kind_json_name(StatementKind kind) {
  switch (kind) {
    case StatementKind::Read: return "read";
    case StatementKind::Write: return "write";
    case StatementKind::Ddl: return "ddl";
    case StatementKind::Tcl: return "tcl";
    case StatementKind::Utility: return "utility";
    case StatementKind::Unknown: break;
  }
  return "unknown";
}

std::string_view statement_kind_display_name(StatementKind kind) {
  switch (kind) {
    case StatementKind::Read: return "Read";
    case StatementKind::Write: return "Write";
    case StatementKind::Ddl: return "DDL";
    case StatementKind::Tcl: return "TCL";
    case StatementKind::Utility: return "Utility";
    case StatementKind::Unknown: break;
  }
  return "Unknown";
}

}  // namespace quillmere
