/*
 * Answers which parts of a table's structure each database kind has and can edit, and turns that
 * answer into JSON. A kind's record starts either from the full relational set with flags cleared,
 * or from an all-false record with flags set.
 */
#include "services/database/structure/structure_capabilities.h"

#include <nlohmann/json.hpp>

namespace quillmere {

namespace {

// The full relational set, before a kind takes away what it lacks.
constexpr StructureCapabilities kRelational{true,  true, true, true, true, true, true,
                                            false, true, true, true, true, true};

}  // namespace

StructureCapabilities structure_capabilities_for_kind(DatabaseType type) {
  switch (type) {
    case DatabaseType::Postgresql:
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
    case DatabaseType::Mssql:
    case DatabaseType::Oracle:
      return kRelational;
    // The visible and the editable trigger flag are cleared together, so no edit is offered for a
    // part that is not there.
    case DatabaseType::Cockroachdb: {
      StructureCapabilities c = kRelational;
      c.has_triggers = false;
      c.can_edit_triggers = false;
      return c;
    }
    // Starts from the all-false record, so whatever is not set here is off: foreign keys can be
    // seen, but only columns can be edited.
    case DatabaseType::Redshift: {
      StructureCapabilities c;
      c.has_structure = c.has_columns = c.has_foreign_keys = c.has_table_properties = true;
      c.can_edit_columns = true;
      return c;
    }
    // Foreign keys and check constraints remain visible from the relational set; only editing them
    // is taken away.
    case DatabaseType::Sqlite: {
      StructureCapabilities c = kRelational;
      c.has_table_properties = false;
      c.can_edit_foreign_keys = false;
      c.can_edit_checks = false;
      return c;
    }
    // No edit flag is set, so the structure is read-only.
    case DatabaseType::Clickhouse: {
      StructureCapabilities c;
      c.has_structure = c.has_columns = c.has_table_properties = true;
      return c;
    }
    // The one kind with inferred fields; it has no columns, and indexes are the only part that can
    // be edited.
    case DatabaseType::Mongodb: {
      StructureCapabilities c;
      c.has_structure = c.has_indexes = c.has_inferred_fields = c.can_edit_indexes = true;
      return c;
    }
    case DatabaseType::Redis: {
      StructureCapabilities c;
      c.has_structure = true;
      return c;
    }
    // Any kind without a case of its own gets the all-false record, so a new kind shows nothing
    // until it is added above.
    default:
      return {};
  }
}

// The keys are written out one by one, so a field added to the record needs a line here. It also
// needs its place in kRelational, whose values are matched to the fields by position.
Json structure_capabilities_to_value(const StructureCapabilities& c) {
  Json out = Json::object();
  out["hasStructure"] = c.has_structure;
  out["hasColumns"] = c.has_columns;
  out["hasIndexes"] = c.has_indexes;
  out["hasForeignKeys"] = c.has_foreign_keys;
  out["hasTriggers"] = c.has_triggers;
  out["hasCheckConstraints"] = c.has_check_constraints;
  out["hasTableProperties"] = c.has_table_properties;
  out["hasInferredFields"] = c.has_inferred_fields;
  out["canEditColumns"] = c.can_edit_columns;
  out["canEditIndexes"] = c.can_edit_indexes;
  out["canEditForeignKeys"] = c.can_edit_foreign_keys;
  out["canEditTriggers"] = c.can_edit_triggers;
  out["canEditChecks"] = c.can_edit_checks;
  return out;
}

}  // namespace quillmere
