#pragma once

#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// SQL servers read statement text up to its first NUL byte, so the rest would be dropped without a
// word: such a text is refused (VALID_001) before anything runs. Engines without an SQL dialect
// take binary-safe values and are left alone.
void refuse_nul_in_statement(std::string_view sql, SqlDialect dialect);

}  // namespace quillmere
