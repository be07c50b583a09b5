#pragma once

namespace quillmere {

// The statements the worker thread sends of its own.

// Proves the session answers (pings, and the drain of a pending break).
inline constexpr char kOracleProbeSql[] = "SELECT 1 FROM DUAL";
// Begins the transaction every statement of a read-only connection runs in.
inline constexpr char kOracleReadOnlyTransactionSql[] = "SET TRANSACTION READ ONLY";
// Puts back the one session setting the core's own statements rely on, the current schema (the
// catalogue reads resolve unqualified names in it), after a user's statement that may have changed
// it. No text from outside enters it.
inline constexpr char kOracleRestoreSessionSql[] =
    "BEGIN EXECUTE IMMEDIATE 'ALTER SESSION SET CURRENT_SCHEMA = ' || "
    "DBMS_ASSERT.ENQUOTE_NAME(SYS_CONTEXT('USERENV', 'SESSION_USER'), FALSE); END;";

}  // namespace quillmere
