/*
 * Checks how sqlite_error turns a result code and the kind of the running operation into an
 * AppError, with one table of cases and no database opened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/database/sqlite/sqlite_error_internal.h"

namespace quillmere::testing {
namespace {

// Codes with a meaning of their own override the operation's kind; the rest keep it. Without a
// connection the text is SQLite's generic text of the code.
TEST(SqliteError, CodesMapToKindsAndKeepTheEngineText) {
  // `operation` is the kind passed in, `kind` the one expected back.
  struct Case {
    int rc;
    AppErrorKind operation;
    AppErrorKind kind;
    std::string message;
  };
  // The two SQLITE_BUSY rows differ in the operation alone: QUERY_001 becomes QUERY_006, while
  // TX_002 is kept. Extended codes carry the primary code in their low byte, as
  // SQLITE_BUSY_SNAPSHOT does: 517 & 0xff = 5, which is SQLITE_BUSY.
  const std::vector<Case> cases = {
      {SQLITE_INTERRUPT, AppErrorKind::QUERY_004, AppErrorKind::QUERY_002, "Query was cancelled"},
      {SQLITE_BUSY, AppErrorKind::QUERY_001, AppErrorKind::QUERY_006, "database is locked"},
      {SQLITE_BUSY_SNAPSHOT, AppErrorKind::QUERY_004, AppErrorKind::QUERY_006, "database is locked"},
      {SQLITE_LOCKED, AppErrorKind::QUERY_004, AppErrorKind::QUERY_006, "database table is locked"},
      {SQLITE_BUSY, AppErrorKind::TX_002, AppErrorKind::TX_002, "database is locked"},
      {SQLITE_CANTOPEN, AppErrorKind::QUERY_001, AppErrorKind::CONN_001, "unable to open database file"},
      {SQLITE_NOTADB, AppErrorKind::SCHEMA_006, AppErrorKind::CONN_001, "file is not a database"},
      {SQLITE_RANGE, AppErrorKind::QUERY_001, AppErrorKind::VALID_002, "column index out of range"},
      {SQLITE_CONSTRAINT_FOREIGNKEY, AppErrorKind::QUERY_004, AppErrorKind::QUERY_004, "constraint failed"},
  };
  for (const Case& c : cases) {
    const AppError error = sqlite::sqlite_error(nullptr, c.rc, c.operation);
    EXPECT_TRUE(error.is(c.kind)) << c.rc << " gave " << error.code();
    EXPECT_EQ(error.message(), c.message) << c.rc;
  }
}

}  // namespace
}  // namespace quillmere::testing
