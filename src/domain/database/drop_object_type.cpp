/*
 * Gives each droppable object kind its fixed text name.
 */
#include "domain/database/drop_object_type.h"

namespace quillmere {

std::string_view drop_object_type_name(DropObjectType type) {
  switch (type) {
    case DropObjectType::Table:
      return "table";
    case DropObjectType::View:
      return "view";
    case DropObjectType::MaterializedView:
      return "materialized_view";
    case DropObjectType::Function:
      return "function";
    case DropObjectType::Procedure:
      return "procedure";
    case DropObjectType::Collection:
      // Leaves the switch for the final return, which also answers for a value outside the
      // enumerators.
      break;
  }
  return "collection";
}

}  // namespace quillmere
