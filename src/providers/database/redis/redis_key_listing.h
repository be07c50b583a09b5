#pragma once

#include <cstdint>
#include <string>

#include "domain/database/query_result.h"
#include "domain/database/redis_records.h"

namespace quillmere {

class RedisConnection;

// The warning of a key listing whose SCAN steps ran out before the end of the keyspace.
inline constexpr char kScanTruncatedWarning[] =
    "truncated: the key scan stopped after {} SCAN calls before reaching the end of the database; "
    "more keys may match. Narrow the pattern or ask for more keys.";

// Up to `count` keys matching `pattern` (SCAN steps of at least 100, at most 50 or `count` of
// them, whichever is more), each with a value preview, type, expiry and size, as five text
// columns; the names as redis_name_text shows them. The metadata and the previews each
// come from one pipeline; a failed reply leaves only its own cell at the default ("N/A" for a
// size). Throws QUERY_001 "Failed to scan keys: {}" when SCAN fails, CONN_011 when the connection
// is lost. The caller holds the connection and has selected the database.
QueryResult list_keys_with_metadata(RedisConnection& connection, const std::string& pattern,
                                    std::uint64_t count);

// One SCAN step with the keys' types and expiries (one pipeline), the names as redis_name_text
// shows them. Throws map_redis_error's
// errors when SCAN fails.
RedisKeyPage scan_key_page(RedisConnection& connection, const std::string& pattern, std::uint64_t cursor,
                           std::uint64_t count);

// The listing's size text: "N/A" below 1, bytes up to 1023 ("512 B"), then "1.5 KB" and "1.0 MB".
std::string memory_size_text(std::int64_t bytes);

}  // namespace quillmere
