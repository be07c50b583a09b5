/*
 * Runs one bound write under the caller's lock and reads its row count before another write can
 * replace it.
 */
#include "repositories/queries/query_table_rows.h"

#include <sqlite3.h>

namespace quillmere {

std::int64_t run_write(const Storage::Lock& db, std::string_view sql, const BindParameters& bind) {
  return with_sqlite_errors([&] {
    Statement statement = db.prepare(sql);
    bind(statement);
    statement.run();
    return static_cast<std::int64_t>(sqlite3_changes64(db.handle()));
  });
}

}  // namespace quillmere
