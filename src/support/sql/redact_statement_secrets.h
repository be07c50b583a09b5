#pragma once

#include <string>
#include <string_view>

#include "support/sql/sql_style.h"

namespace quillmere {

// A copy of a statement text fit to be stored or sent in a log entry: the value of each
// password clause replaced by '***' (PASSWORD 'x' and ENCRYPTED PASSWORD 'x' of CREATE / ALTER
// ROLE and USER, PASSWORD = 'x' and PASSWORD = N'x' of SQL Server, IDENTIFIED BY 'x' and
// IDENTIFIED WITH plugin BY / AS 'x' of MySQL, SET PASSWORD = PASSWORD('x'), MASTER_PASSWORD and
// the other *_PASSWORD = 'x' options, and Oracle's bare IDENTIFIED BY x), then whatever
// redact_secrets masks (connection strings inside literals). The text is read with the
// dialect's lexical rules (SqlDialect::None with the generic ones), so a password clause inside
// a string or comment is not one. A word ending in PASSWORD followed by a literal is taken as a
// clause wherever it stands, so a comparison with a password column is masked too. Never
// fails; linear in the text.
std::string redact_statement_secrets(std::string_view sql, SqlDialect dialect);

}  // namespace quillmere
