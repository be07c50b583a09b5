#pragma once

#include "morvath/wire/bytes.h"
#include "morvath/wire/value.h"

namespace morvath {

// Reads a TYPE_INFO (type byte and its length, precision, scale or collation) into a column
// with an empty name; an unknown type byte is a protocol error.
TdsColumn read_type_info(ByteReader& r);

// Reads one value of the column's type; `null` forces NULL without reading (NBCROW).
TdsValue read_value(ByteReader& r, const TdsColumn& column);

// The value kind a column of this type reads as (for the NULLs of NBCROW).
TdsValueKind value_kind_of(const TdsColumn& column);

// Column types with text-pointer values carry a table name in COLMETADATA.
bool has_table_name(TdsColumnType type);

}  // namespace morvath
