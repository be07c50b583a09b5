#pragma once

#include <cstddef>
#include <string>

#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_id.h"

namespace quillmere {

class CancelToken;
class DatabaseService;
class Storage;

// Rows per chunk of an export stream: the setting "export.chunk_size" (an unsigned decimal with an
// optional "+"), read anew for every stream, held within 100 to 50000; 1000 when it is missing,
// unreadable or not such a number.
std::size_t export_chunk_size(Storage& storage);

// Runs the statement without parameters and hands its rows to `on_chunk`, chunk by chunk (a
// provider that cannot stream hands the whole result as one chunk); each call returns before the
// next chunk is read. The statement runs under `query_id`, so a cancel of that id stops it on the
// server. It reads beside the connection (LeaseTerms::beside): on a shared clone of the provider,
// without the connection's lock, unless it finds the provider free inside a transaction; a fired
// `cancelled` ends its wait for the provider (QUERY_002). On a read-only connection only a
// statement the provider classifies as a read runs (QUERY_010). Throws the pool's, the
// provider's or the callback's error; blocks.
void stream_query_chunks(DatabaseService& service, const std::string& connection_id, const std::string& sql,
                         const ChunkCallback& on_chunk, const QueryId& query_id,
                         const CancelToken* cancelled = nullptr);

}  // namespace quillmere
