#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/bulk_rows.h"
#include "domain/database/column_info.h"
#include "domain/database/insert_statement.h"
#include "domain/database/positional_rows.h"
#include "support/error/app_error.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

class ImportService;
struct ImportConfig;

// The target table's columns by name, resolved once per import.
using ResolvedColumns = std::map<std::string, ColumnInfo>;

// What one batch came to: the rows written before the error that stopped it, if any.
struct BatchOutcome {
  std::optional<AppError> error;
  // The batch's first rows: a failure on the bulk path (one statement) stores none of them.
  std::uint64_t inserted = 0;
  // The import's transaction ended with the error: none of the rows it held, of this batch or the
  // ones before it, is kept.
  bool transaction_lost = false;
};

// The SQL dialect of the connection's provider.
SqlDialect provider_dialect(ImportService& service, const std::string& connection_id);

// The most bind parameters one statement may carry on the dialect.
std::size_t bind_parameter_limit(SqlDialect dialect);

// The row counts of the statements a batch of `row_count` rows with `distinct_columns` columns is
// written in: max(1, limit / columns) rows each, the last one the rest; one statement without an
// SQL dialect. Throws IMPORT_005 when one row alone has more columns than the limit.
std::vector<std::size_t> plan_insert_chunks(SqlDialect dialect, std::size_t row_count,
                                            std::size_t distinct_columns);

// The table's columns through the connection's provider. Throws IMPORT_004 when they cannot be
// read, or when an SQL table has none (it does not exist).
ResolvedColumns resolve_target_columns(ImportService& service, const ImportConfig& config);

// Where an import writes: the dialect, the engine's bulk path (null: INSERT statements), the
// database the column registry knows the table's descriptors by, and the session holding the
// import's own transaction (ImportTransaction), in which each statement runs in a savepoint
// (empty: none).
struct ImportTarget {
  SqlDialect dialect = SqlDialect::None;
  std::shared_ptr<const BulkRowsEncoder> encoder;
  std::string registry_database;
  std::string transaction_session;
  // Each table column's descriptor (resolve_target_descriptors), null where the registry knows
  // none or the column takes the server's reading of its text.
  std::map<std::string, std::shared_ptr<const ColumnDescriptor>, std::less<>> descriptors;
};

// The target of the import's connection (takes the provider's lock once).
ImportTarget import_target(ImportService& service, const ImportConfig& config);

// Finds the descriptors of the target's columns once for the import, before its own transaction
// begins: the registry keeps no read made inside an open transaction, so each batch would read
// them again from the connection, beside the writes.
void resolve_target_descriptors(ImportService& service, const ImportConfig& config,
                                const ResolvedColumns& columns, ImportTarget& target);

// One INSERT statement of a batch, converted and bound, with each parameter's column descriptor.
struct PreparedInsert {
  InsertStatement insert;
  ParamDescriptors descriptors;
  std::size_t rows = 0;
};

// A batch made ready to write with the work that needs no connection done: its rows converted and
// bound, encoded on the bulk path, else as INSERT statements of at most the engine's bind
// parameters each; and the conversion's failure, which the write reports after the statements
// made before it.
struct PreparedBatch {
  std::optional<EncodedBulkRows> encoded;
  std::vector<PreparedInsert> inserts;
  std::optional<AppError> error;
};

// Prepares the rows (values by their place among the target columns); never throws. Needs no
// provider lock, so it may run while an earlier batch is written.
PreparedBatch prepare_batch(const ImportConfig& config, const ImportTarget& target,
                            const PositionalRows& rows, const ResolvedColumns& columns);

// Writes the prepared rows: on the bulk path (PostgreSQL's COPY FROM STDIN) as one statement, else
// with parameterised INSERT statements. Each statement is a tracked write under its own query id
// that a cancel stops; in the import's transaction it runs untracked in a savepoint instead (an
// engine may end the whole transaction when it interrupts a write), and a cancel is seen before
// the next statement. The statements written before a failure stay. Never throws: a failure or a
// cancel (QUERY_002) ends the batch in the outcome.
// Takes the statements' parameters out of `prepared`.
BatchOutcome write_batch(ImportService& service, const ImportConfig& config, const ImportTarget& target,
                         PreparedBatch& prepared);

// prepare_batch, then write_batch.
BatchOutcome insert_batch(ImportService& service, const ImportConfig& config, const ImportTarget& target,
                          const PositionalRows& rows, const ResolvedColumns& columns);

}  // namespace quillmere
