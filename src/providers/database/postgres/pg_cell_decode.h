#pragma once

#include <cstdint>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// One non-NULL cell in PostgreSQL's binary format, chosen by the column's type name as the
// result carries it ("INT4", "TIMESTAMPTZ", "TEXT[]", or a catalogue name). Malformed bytes
// give null; never throws.
Json pg_decode_cell(std::string_view type_name, std::string_view bytes);

// The decimal text of a binary NUMERIC (scale from the groups sent, exponent forms for very
// small and very large values); null for NaN and the infinities.
Json pg_decode_numeric(std::string_view bytes);

}  // namespace quillmere
