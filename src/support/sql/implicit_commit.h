#pragma once

#include <string_view>

namespace quillmere {

// Whether a MySQL or MariaDB statement text holds a statement that the server commits around
// implicitly, ending any open transaction: data definition (CREATE, ALTER, DROP, RENAME,
// TRUNCATE; not of a temporary table), account and privilege changes, LOCK / UNLOCK TABLES,
// table maintenance (ANALYZE / CHECK / OPTIMIZE / REPAIR TABLE), FLUSH, RESET, CACHE / LOAD
// INDEX, plugin installs, replication control, XA, and a change of autocommit. Read with the
// MySQL lexer statement by statement; a text that cannot be read counts as one. Linear.
bool commits_implicitly(std::string_view text);

}  // namespace quillmere
