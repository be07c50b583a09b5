// The key editor: creating keys, expiries, renames, deletes, flushes and single-element edits.
// Each sends one fixed command after the database selection; arguments go as they are given.

#include "providers/database/redis/redis_binary_name.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_provider.h"
#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"

namespace quillmere {
namespace {

AppError command_failed(const RedisClientError& error) {
  return redis_error(AppErrorKind::QUERY_001, kRedisCommandFailed, error);
}

// The commands whose reply must be an integer (its value is not used).
void expect_integer(const RespValue& reply) {
  try {
    reply_integer(reply);
  } catch (const RedisClientError& error) {
    throw command_failed(error);
  }
}

// The creating command of a payload; QUERY_001 for an empty list.
RespCommand creating_command(const std::string& key, const CreateRedisKeyPayload& payload) {
  return std::visit(
      [&](const auto& content) -> RespCommand {
        using T = std::decay_t<decltype(content)>;
        auto refuse = [](const char* message) { throw AppError(AppErrorKind::QUERY_001, message); };
        if constexpr (std::is_same_v<T, RedisStringPayload>) {
          return {"SET", key, content.value};
        } else if constexpr (std::is_same_v<T, RedisHashPayload> || std::is_same_v<T, RedisStreamPayload>) {
          const bool hash = std::is_same_v<T, RedisHashPayload>;
          if (content.fields.empty()) {
            refuse(hash ? "Hash payload requires at least one field"
                        : "Stream payload requires at least one field");
          }
          RespCommand command = hash ? RespCommand{"HSET", key} : RespCommand{"XADD", key, "*"};
          for (const RedisFieldPair& pair : content.fields) {
            command.push_back(pair.field);
            command.push_back(pair.value);
          }
          return command;
        } else if constexpr (std::is_same_v<T, RedisListPayload>) {
          if (content.values.empty()) refuse("List payload requires at least one value");
          RespCommand command{"RPUSH", key};
          command.insert(command.end(), content.values.begin(), content.values.end());
          return command;
        } else if constexpr (std::is_same_v<T, RedisSetPayload>) {
          if (content.members.empty()) refuse("Set payload requires at least one member");
          RespCommand command{"SADD", key};
          command.insert(command.end(), content.members.begin(), content.members.end());
          return command;
        } else {
          if (content.entries.empty()) refuse("Sorted set payload requires at least one entry");
          RespCommand command{"ZADD", key};
          for (const RedisZsetEntry& entry : content.entries) {
            command.push_back(score_text(entry.score));
            command.push_back(entry.member);
          }
          return command;
        }
      },
      payload);
}

}  // namespace

RespValue RedisProvider::edit(const std::string& database, const RespCommand& command) {
  refuse_on_read_only(command);
  Lease held = lease_in(database);
  try {
    return held.connection().command(command);
  } catch (const RedisClientError& error) {
    throw command_failed(error);
  }
}

// The key is watched from the existence check to EXEC, so a key another client creates meanwhile
// aborts the block instead of being merged into, and the expiry is applied in the same block, so
// no key is left without it.
void RedisProvider::create_key(const std::string& database, const std::string& key,
                               const CreateRedisKeyPayload& payload,
                               std::optional<std::uint64_t> ttl_seconds) {
  refuse_on_read_only({"SET"});
  Lease held = lease_in(database);
  RedisConnection& connection = held.connection();
  const auto exists_key = [&] {
    try {
      connection.command({"WATCH", redis_name_bytes(key)});
      return reply_integer(connection.command({"EXISTS", redis_name_bytes(key)})) == 1;
    } catch (const RedisClientError& error) {
      throw redis_error(AppErrorKind::QUERY_001, "EXISTS failed: ", error);
    }
  };
  const auto already_exists = [&] {
    return AppError(AppErrorKind::CONN_013, "Redis key '" + key + "' already exists");
  };
  const auto unwatch = [&] {
    try {
      connection.command({"UNWATCH"});
    } catch (const RedisClientError&) {
      // Only a lost connection gets here, and that drops the watch with it.
    }
  };
  if (exists_key()) {
    unwatch();
    throw already_exists();
  }
  RespCommand create;
  try {
    create = creating_command(redis_name_bytes(key), payload);
  } catch (const AppError&) {
    unwatch();
    throw;
  }
  std::vector<RespCommand> block{{"MULTI"}, create};
  if (ttl_seconds && *ttl_seconds != 0)
    block.push_back({"EXPIRE", redis_name_bytes(key), std::to_string(*ttl_seconds)});
  block.push_back({"EXEC"});
  std::vector<RespValue> replies;
  try {
    replies = connection.pipeline(block);
  } catch (const RedisClientError& error) {
    throw command_failed(error);
  }
  const RespValue& exec = replies.back();
  if (exec.type == RespType::Nil) throw already_exists();
  try {
    for (std::size_t i = 1; i + 1 < replies.size(); ++i) reply_checked(replies[i]);
    reply_checked(exec);
    for (const RespValue& result : exec.elements) reply_checked(result);
  } catch (const RedisClientError& error) {
    // The server runs every command of the block: a refused EXPIRE (a time beyond its range)
    // would leave the new key without the expiry that was asked for, so it is taken back.
    if (exec.elements.size() == 2 && !exec.elements[0].is_error()) {
      try {
        connection.command({"DEL", redis_name_bytes(key)});
      } catch (const RedisClientError&) {
        // The connection is gone; the error below is what the caller needs to know.
      }
    }
    throw command_failed(error);
  }
}

void RedisProvider::set_ttl(const std::string& database, const std::string& key,
                            std::optional<std::uint64_t> ttl_seconds) {
  expect_integer(
      edit(database, ttl_seconds ? RespCommand{"EXPIRE", redis_name_bytes(key), std::to_string(*ttl_seconds)}
                                 : RespCommand{"PERSIST", redis_name_bytes(key)}));
}

void RedisProvider::rename_key(const std::string& database, const std::string& old_key,
                               const std::string& new_key) {
  edit(database, {"RENAME", redis_name_bytes(old_key), redis_name_bytes(new_key)});
}

void RedisProvider::delete_key(const std::string& database, const std::string& key) {
  expect_integer(edit(database, {"DEL", redis_name_bytes(key)}));
}

void RedisProvider::flush_database(const std::string& database) { edit(database, {"FLUSHDB"}); }

void RedisProvider::hset_field(const std::string& database, const std::string& key, const std::string& field,
                               const std::string& value) {
  expect_integer(edit(database, {"HSET", redis_name_bytes(key), redis_name_bytes(field), value}));
}

void RedisProvider::hdel_field(const std::string& database, const std::string& key,
                               const std::string& field) {
  expect_integer(edit(database, {"HDEL", redis_name_bytes(key), redis_name_bytes(field)}));
}

void RedisProvider::sadd(const std::string& database, const std::string& key, const std::string& member) {
  expect_integer(edit(database, {"SADD", redis_name_bytes(key), redis_name_bytes(member)}));
}

void RedisProvider::srem(const std::string& database, const std::string& key, const std::string& member) {
  expect_integer(edit(database, {"SREM", redis_name_bytes(key), redis_name_bytes(member)}));
}

void RedisProvider::zadd(const std::string& database, const std::string& key, const std::string& member,
                         double score) {
  expect_integer(
      edit(database, {"ZADD", redis_name_bytes(key), score_text(score), redis_name_bytes(member)}));
}

void RedisProvider::zrem(const std::string& database, const std::string& key, const std::string& member) {
  expect_integer(edit(database, {"ZREM", redis_name_bytes(key), redis_name_bytes(member)}));
}

void RedisProvider::lset_at(const std::string& database, const std::string& key, std::int64_t index,
                            const std::string& value) {
  edit(database, {"LSET", redis_name_bytes(key), std::to_string(index), value});
}

void RedisProvider::lpush(const std::string& database, const std::string& key, const std::string& value) {
  expect_integer(edit(database, {"LPUSH", redis_name_bytes(key), value}));
}

void RedisProvider::rpush(const std::string& database, const std::string& key, const std::string& value) {
  expect_integer(edit(database, {"RPUSH", redis_name_bytes(key), value}));
}

// The popped element is dropped as the bytes it is: one that is not UTF-8 is still removed
// without failing afterwards.
void RedisProvider::lpop(const std::string& database, const std::string& key) {
  edit(database, {"LPOP", redis_name_bytes(key)});
}

void RedisProvider::rpop(const std::string& database, const std::string& key) {
  edit(database, {"RPOP", redis_name_bytes(key)});
}

void RedisProvider::set_string(const std::string& database, const std::string& key,
                               const std::string& value) {
  edit(database, {"SET", redis_name_bytes(key), value});
}

std::string RedisProvider::xadd(const std::string& database, const std::string& key,
                                const std::vector<RedisFieldPair>& fields) {
  if (fields.empty()) throw AppError(AppErrorKind::QUERY_001, "XADD requires at least one field");
  RespCommand command{"XADD", redis_name_bytes(key), "*"};
  // Fields and values in the form the stream page shows them, bytes that are not UTF-8 included.
  for (const RedisFieldPair& pair : fields) {
    command.push_back(redis_name_bytes(pair.field));
    command.push_back(redis_name_bytes(pair.value));
  }
  const RespValue reply = edit(database, command);
  try {
    return reply_utf8(reply);
  } catch (const RedisClientError& error) {
    throw command_failed(error);
  }
}

void RedisProvider::xdel(const std::string& database, const std::string& key, const std::string& id) {
  expect_integer(edit(database, {"XDEL", redis_name_bytes(key), id}));
}

}  // namespace quillmere
