#pragma once

#include <string_view>

namespace quillmere {

// How the server's command table flags a command: it writes to the keyspace ("write"), it only
// reads ("readonly"), or neither flag is set (connection, server and pub/sub commands, scripts
// that may do either, and names the table does not hold). `name` is the upper-case command
// word, or "CONTAINER|SUBCOMMAND" for a subcommand ("XGROUP|CREATE").
enum class RedisCommandAccess : unsigned char { Writes, Reads, Unflagged };

RedisCommandAccess redis_command_access(std::string_view name);

}  // namespace quillmere
