#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/sql/sql_style.h"

namespace quillmere {

// A batch or a structure change runs in a transaction it owns: a statement that opens, ends or
// marks a transaction would break it apart. Throws VALID_001 naming the first statement (from 1)
// of `statements` that holds transaction control anywhere in its text, or that cannot be read
// far enough to tell (it ends inside a string, quoted name or comment); `what` names the list
// in the message. Read with the dialect's lexer; nothing runs.
void refuse_transaction_control(const std::vector<std::string>& statements, SqlDialect dialect,
                                std::string_view what);

// On an engine that commits around data definition by itself (MySQL and MariaDB), a list that
// runs in a transaction of its own must hold no statement the server commits implicitly: the
// statements before it would stay committed whatever follows. Throws VALID_001 naming the first
// such statement (from 1, with its opening text); nothing runs.
void refuse_implicit_commits(const std::vector<std::string>& statements, std::string_view what);

}  // namespace quillmere
