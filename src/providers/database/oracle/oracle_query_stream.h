#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "domain/database/provider_records_fwd.h"
#include "providers/database/oracle/oracle_worker.h"

namespace quillmere {

// Streams one query's rows from the worker thread to `on_chunk`, in chunks that grow from 25
// rows to 100 to the chunk size. At most two chunks wait between the threads, so a slow sink
// holds the fetch back. When the sink throws, the statement is broken, its final reply awaited
// for at most the registry's cancel wait, and the sink's error rethrown. Otherwise the worker's
// final reply is the result: the rows sent, or its error. The caller holds the connection slot.
std::uint64_t oracle_stream_query(const OracleWorkerHandle& handle, std::string sql, OracleBindList binds,
                                  std::size_t chunk_size, const ChunkCallback& on_chunk,
                                  std::optional<OracleQueryRegistration> registration,
                                  OracleStatementOrigin origin = OracleStatementOrigin::User);

}  // namespace quillmere
