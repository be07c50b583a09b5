#pragma once

#include <string>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// The text as a single-quoted string literal that the style's engine reads back as exactly that
// text: single quotes are doubled everywhere. MySQL and MariaDB also read backslash escapes in
// string literals, so there a backslash is doubled, a NUL byte written as \0 (a trailing
// backslash would otherwise swallow the closing quote) and a carriage return as \r (their client
// reads a script's CR LF as LF). PostgreSQL reads backslashes literally
// only while standard_conforming_strings is on; a text holding one is written as an E'' literal
// with the backslash doubled, which reads the same under either setting. SQL Server converts a
// plain literal to the database's code page, so a text holding non-ASCII characters gets the
// N'' (Unicode) form there.
std::string sql_string_literal(SqlStyle style, std::string_view text);

}  // namespace quillmere
