#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/database/result_rows.h"
#include "support/json/json.h"

namespace quillmere {

class PgTypeCatalogue;

// One non-NULL cell in PostgreSQL's binary format, chosen by the column's type name as the
// decoder resolves it ("INT4", "TIMESTAMPTZ", "TEXT[]"; a domain by its base type; "" reads the
// bytes as text). Array elements are resolved by their OID through `types` when given, else
// among the built-ins. Malformed bytes give null; never throws.
Json pg_decode_cell(std::string_view type_name, std::string_view bytes,
                    const PgTypeCatalogue* types = nullptr);

// Appends the same cell to `rows`, typed where the type allows, with JSON and JSONB kept as the
// server's text (blanks between tokens dropped): key order, duplicate keys and every digit of a
// number as the server sent them. A JSON or JSON-array cell holding a number that a double does not
// give back (json_numbers_exact) is a text cell of the server's text instead. Never throws but for
// memory.
void pg_add_cell(ResultRows& rows, std::string_view type_name, std::string_view bytes,
                 const PgTypeCatalogue* types = nullptr);

// The server's text of a JSON or JSONB value, for a text form that holds one (a record's field);
// none for other types and malformed bytes.
std::optional<std::string_view> pg_server_json_text(std::string_view type_name, std::string_view bytes);

// Whether a binary array starts every dimension at 1, the only bounds its shown form (nested
// JSON arrays) can carry.
bool pg_array_has_default_bounds(std::string_view bytes);

// The decimal text of a binary NUMERIC (scale from the groups sent, exponent forms for very
// small and very large values); "NaN", "Infinity" or "-Infinity" for the special values.
Json pg_decode_numeric(std::string_view bytes);

}  // namespace quillmere
