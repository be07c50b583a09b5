#pragma once

#include <cstdint>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

class PgTypeCatalogue;

// One non-NULL cell in PostgreSQL's binary format, chosen by the column's type name as the
// decoder resolves it ("INT4", "TIMESTAMPTZ", "TEXT[]"; a domain by its base type; "" reads the
// bytes as text). Array elements are resolved by their OID through `types` when given, else
// among the built-ins. Malformed bytes give null; never throws.
Json pg_decode_cell(std::string_view type_name, std::string_view bytes,
                    const PgTypeCatalogue* types = nullptr);

// The decimal text of a binary NUMERIC (scale from the groups sent, exponent forms for very
// small and very large values); "NaN", "Infinity" or "-Infinity" for the special values.
Json pg_decode_numeric(std::string_view bytes);

}  // namespace quillmere
