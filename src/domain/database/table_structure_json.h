#pragma once

#include "domain/database/table_structure.h"
#include "support/json/json.h"

namespace quillmere {

// {"type": kind name, "data": the variant's object}. Relational records write absent values as
// null; the key-value record leaves out the value parts that are absent; floats that are not
// finite are null.
Json table_structure_to_value(const TableStructure& structure);

}  // namespace quillmere
