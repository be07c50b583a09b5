/*
 * Gives the column enums their fixed names for the JSON form. The last enumerator of each switch
 * shares the return after it, so a value outside the enum also gets a name, "readonly" or
 * "pseudo".
 */
#include "domain/database/result_column.h"

namespace quillmere {

std::string_view editability_name(Editability editability) {
  switch (editability) {
    case Editability::Native:
      return "native";
    case Editability::Degraded:
      return "degraded";
    case Editability::Readonly:
      break;
  }
  return "readonly";
}

std::string_view type_structure_name(TypeStructure structure) {
  switch (structure) {
    case TypeStructure::Base:
      return "base";
    case TypeStructure::Enum:
      return "enum";
    case TypeStructure::Domain:
      return "domain";
    case TypeStructure::Composite:
      return "composite";
    case TypeStructure::Range:
      return "range";
    case TypeStructure::Pseudo:
      break;
  }
  return "pseudo";
}

}  // namespace quillmere
