#pragma once

#include <optional>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

class PgTypeCatalogue;

// Values of the built-in types that have no JSON form of their own (oid, interval, money,
// network addresses, bit strings, geometry, ranges, jsonpath, records), as the text the server
// itself writes for them, so they show, and read back, as they are. None when `type_name` is not
// one of them; null when the bytes are malformed.
std::optional<Json> pg_decode_text_form(std::string_view type_name, std::string_view bytes,
                                        const PgTypeCatalogue* types);

// Whether every field of a binary record (and of the records inside it) is of a type decoded
// here; a record holding a tsvector, say, can only be shown as the server writes it.
bool pg_record_fields_decoded(std::string_view bytes, const PgTypeCatalogue* types);

}  // namespace quillmere
