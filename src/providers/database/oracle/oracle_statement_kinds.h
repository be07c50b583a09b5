#pragma once

#include <string_view>

namespace quillmere {

// Whether an Oracle statement text is one the server commits around implicitly: data definition
// (CREATE, ALTER other than ALTER SESSION and ALTER SYSTEM, DROP, TRUNCATE, RENAME, COMMENT,
// GRANT, REVOKE, ANALYZE, AUDIT, NOAUDIT, FLASHBACK, PURGE, ASSOCIATE / DISASSOCIATE STATISTICS).
// Oracle commits the open transaction before such a statement, and again after it, even when it
// fails; it also ends a read-only transaction. Only the first statement of the text is read (the
// client runs one); a text that cannot be read counts as one.
bool oracle_commits_implicitly(std::string_view sql);

// Whether a statement may change the session's own settings (ALTER SESSION, SET ROLE, a PL/SQL
// block or a CALL, which can do either), so that the session is put back after it.
bool oracle_may_change_session(std::string_view sql);

}  // namespace quillmere
