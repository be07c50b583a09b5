#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/database/param_kind.h"

namespace quillmere {

// The name a built-in type's column carries: its catalogue name in upper case ("INT4"), and
// for its array type that name followed by "[]" ("INT4[]"); none for other OIDs.
std::optional<std::string> pg_builtin_type_name(std::uint32_t oid);

// The primitive kind of the built-in types the result columns describe natively
// (`pg_builtin_type_table`); none for every other OID.
std::optional<ParamKind> pg_builtin_type_kind(std::uint32_t oid);

// Upper-cased type names that stay editable although their OID is not in the table.
bool pg_is_known_type_name(std::string_view upper_name);

}  // namespace quillmere
