#pragma once

#include "domain/database/database_type.h"
#include "support/json/json.h"

namespace quillmere {

// Which parts of a table's structure a database kind has and which of them can be edited.
struct StructureCapabilities {
  bool has_structure = false;
  bool has_columns = false;
  bool has_indexes = false;
  bool has_foreign_keys = false;
  bool has_triggers = false;
  bool has_check_constraints = false;
  bool has_table_properties = false;
  bool has_inferred_fields = false;
  bool can_edit_columns = false;
  bool can_edit_indexes = false;
  bool can_edit_foreign_keys = false;
  bool can_edit_triggers = false;
  bool can_edit_checks = false;

  bool operator==(const StructureCapabilities&) const = default;
};

// A constant per kind; the kinds without a provider have nothing.
StructureCapabilities structure_capabilities_for_kind(DatabaseType type);

// The thirteen members, always all of them, in the record's order.
Json structure_capabilities_to_value(const StructureCapabilities& capabilities);

}  // namespace quillmere
