/*
 * Holds the comparison of inferred fields and the display names of the structure kinds.
 */
#include "domain/database/table_structure.h"

namespace quillmere {

// A member added to InferredField must be added here too, or equality ignores it. Comparing
// children recurses through the whole subtree.
bool InferredField::operator==(const InferredField& other) const {
  return name == other.name && path == other.path && field_types == other.field_types &&
         frequency == other.frequency && is_object == other.is_object && is_array == other.is_array &&
         children == other.children && is_indexed == other.is_indexed &&
         is_primary_key == other.is_primary_key;
}

std::string_view table_structure_kind_name(TableStructureKind kind) {
  switch (kind) {
    case TableStructureKind::Relational:
      return "Relational";
    case TableStructureKind::Document:
      return "Document";
    case TableStructureKind::KeyValue:
      break;
  }
  return "KeyValue";
}

}  // namespace quillmere
