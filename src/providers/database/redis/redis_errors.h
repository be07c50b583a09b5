#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "providers/database/redis/resp/redis_client_error.h"
#include "providers/database/redis/resp/resp_value.h"
#include "support/error/app_error.h"

namespace quillmere {

class RedisConnection;

// A lost connection (dropped, I/O fault, broken reply, timeout) is CONN_011 "Connection lost — the
// Redis server is unreachable ({cause})"; a cancelled command QUERY_002; anything else QUERY_001
// with the client's description.
AppError map_redis_error(const RedisClientError& error);

// `kind` with "{prefix}{the client's description}"; a lost connection or a cancel as
// map_redis_error.
AppError redis_error(AppErrorKind kind, const std::string& prefix, const RedisClientError& error);
// Prefixes for redis_error, each raised from more than one command.
inline constexpr char kRedisCommandFailed[] = "Redis command failed: ";
inline constexpr char kScanKeysFailed[] = "Failed to scan keys: ";

// A database text: an optional "db" prefix, an optional "+", an unsigned decimal. Throws
// QUERY_001 "Invalid Redis database name: {text}".
std::uint64_t read_database_text(const std::string& text);

// SELECT n; a failure is mapped by map_redis_error with the context op "SELECT n".
void select_database_number(RedisConnection& connection, std::uint64_t number);

// Replies read as the caller needs them; a reply of another shape throws
// RedisClientError(Reply) naming what was expected.
std::int64_t reply_integer(const RespValue& reply);
// Text replies as UTF-8 (invalid bytes refused).
std::string reply_utf8(const RespValue& reply);
// A SCAN-family reply: the next cursor and the elements.
std::pair<std::uint64_t, std::vector<RespValue>> reply_scan(RespValue reply);
// A list of UTF-8 texts.
std::vector<std::string> reply_texts(const RespValue& reply);
// Throws the reply's error when it is an error reply (pipelines keep them as values).
const RespValue& reply_checked(const RespValue& reply);

}  // namespace quillmere
