#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/oracle/driver.h"
#include "providers/database/oracle/oracle_worker.h"

namespace quillmere {

// A logical dump's read of one table: every row becomes "INSERT INTO {target} VALUES (...)" with
// the row's values as Oracle literals, handed to the backup engine in batches while the rows are
// fetched. It runs on a worker thread that owns the session.

// A batch of statements in row order; every batch but the last holds exactly the batch size.
using OracleBackupBatch = std::vector<std::string>;

struct OracleBackupRead {
  // The SELECT that yields the rows, and what follows INSERT INTO in every statement; both built
  // by the engine, the target placed verbatim.
  std::string statement;
  std::string target;
  // Statements per batch; 0 counts as 1.
  std::size_t batch_size = 1;
  // Set by the engine to end the read after the next fetch.
  std::shared_ptr<std::atomic<bool>> stop;
  // Hands a batch to the engine, blocking while the engine's channel is full; false once the
  // engine has stopped reading, which ends the read.
  std::function<bool(OracleBackupBatch)> send_batch;
};

// 'text' with every single quote doubled, nothing else escaped.
std::string quote_oracle_string_literal(std::string_view text);

// The type as the backup's messages name it: Varchar2(40), Number(10, 2), Timestamp(6), CLOB, ...
std::string oracle_backup_type_label(const OracleColumnType& type);

// The value's literal for its column type, or none when the type has no literal (LOBs, zoned
// timestamps, intervals, JSON, objects, ...), whether the value is null or not. Throws
// OracleDriverError when the value cannot be read as its type.
std::optional<std::string> oracle_backup_literal(const OracleColumnType& type, const OracleValue& value);

// Runs the read on `session`: answers the number of rows turned into statements, also when the
// engine stopped it or stopped reading. Throws QUERY_002 "Query cancelled" when the SELECT is
// broken, QUERY_001 for another failure of it, and BACKUP_001 or RES_003 for a failed fetch, a
// short row, a column type without literal or an unreadable value; the unfinished batch is then
// dropped, the batches sent stay with the engine.
std::uint64_t oracle_backup_read(OracleSession& session, const OracleBackupRead& read);

// The BackupRead request of `read` for a worker thread: the read runs registered as the thread's
// statement (so closing the connection breaks it), the row count or the error goes to `reply`,
// and a break still pending afterwards is drained (the connection's state becomes unknown when
// that fails). While the reply is awaited the batches have to be read, or a bounded channel
// holds the worker thread.
OracleBackupReadRequest oracle_backup_read_request(OracleBackupRead read, std::promise<std::uint64_t> reply);

}  // namespace quillmere
