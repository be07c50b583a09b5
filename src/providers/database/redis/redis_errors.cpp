/*
 * Checks the shape of Redis replies and turns client failures into application errors. The reply
 * readers throw RedisClientError on a mismatch, the same type the connection's failures use, so a
 * caller can catch both in one place and pass them to the mapping functions, which choose the kind
 * and text the application sees.
 */
#include "providers/database/redis/redis_errors.h"

#include "providers/database/redis/redis_value_text.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/error/connection_errors.h"
#include "support/error/query_errors.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

// Does not return, so the readers below can use the value right after their check.
[[noreturn]] void wrong_shape(const char* expected, const RespValue& reply) {
  throw RedisClientError(RedisFailure::Reply,
                         std::string("expected ") + expected + ", got " + redis_value_to_text(reply));
}

}  // namespace

AppError map_redis_error(const RedisClientError& error) {
  if (error.failure() == RedisFailure::Cancelled) return AppError::from_kind(AppErrorKind::QUERY_002);
  // Its text is the cap's own message.
  if (error.failure() == RedisFailure::ValueCap) return AppError(AppErrorKind::QUERY_001, error.what());
  if (error.connection_lost()) return redis_connection_lost_error(error.what());
  return AppError(AppErrorKind::QUERY_001, error.what());
}

AppError redis_error(AppErrorKind kind, const std::string& prefix, const RedisClientError& error) {
  // These three failures say nothing about the particular command, so the caller's kind and prefix
  // are dropped for them. Other failures keep both, as in "EXISTS failed: " followed by the
  // message.
  if (error.failure() == RedisFailure::Cancelled || error.failure() == RedisFailure::ValueCap ||
      error.connection_lost())
    return map_redis_error(error);
  return AppError(kind, prefix + error.what());
}

std::uint64_t read_database_text(const std::string& text) {
  std::string_view rest(text);
  // Both "db3" and "3" select database 3; the error below quotes the name as it was given.
  if (rest.size() >= 2 && rest.starts_with("db")) rest.remove_prefix(2);
  const auto number = parse_unsigned_decimal(rest);
  if (!number) throw invalid_redis_database_name_error(AppErrorKind::QUERY_001, text);
  return *number;
}

void select_database_number(RedisConnection& connection, std::uint64_t number) {
  const std::string text = std::to_string(number);
  try {
    connection.command({"SELECT", text});
  } catch (const RedisClientError& error) {
    // The detail records which selection failed, such as "SELECT 3", since the message alone may
    // not name it.
    throw map_redis_error(error).with_detail("op", "SELECT " + text);
  }
}

std::int64_t reply_integer(const RespValue& reply) {
  if (reply.type != RespType::Integer) wrong_shape("an integer", reply);
  return reply.integer;
}

std::string reply_utf8(const RespValue& reply) {
  if (!reply.is_text()) wrong_shape("a text", reply);
  if (!is_valid_utf8(reply.text)) {
    throw RedisClientError(RedisFailure::Reply, "the reply is not valid UTF-8");
  }
  return reply.text;
}

std::pair<std::uint64_t, std::vector<RespValue>> reply_scan(RespValue reply) {
  // The shape is checked before any element is touched: exactly two, the second a list.
  if (reply.type != RespType::Array || reply.elements.size() != 2 || !reply.elements[1].is_list()) {
    wrong_shape("a cursor and a list", reply);
  }
  const auto cursor =
      reply.elements[0].is_text() ? parse_unsigned_decimal(reply.elements[0].text) : std::nullopt;
  if (!cursor) wrong_shape("a numeric cursor", reply.elements[0]);
  // The reply was taken by value, so its items are moved out instead of copied. A cursor "17" with
  // two keys gives 17 and those keys; in Redis a cursor of 0 means the scan is complete.
  return {*cursor, std::move(reply.elements[1].elements)};
}

std::vector<std::string> reply_texts(const RespValue& reply) {
  if (!reply.is_list()) wrong_shape("a list", reply);
  std::vector<std::string> texts;
  texts.reserve(reply.elements.size());
  // One element that is not valid text fails the whole list; none is skipped.
  for (const RespValue& element : reply.elements) texts.push_back(reply_utf8(element));
  return texts;
}

const RespValue& reply_checked(const RespValue& reply) {
  // Looks at the outer reply only. Errors nested in an array pass, which is why create_key also
  // checks each element of the EXEC reply. The result refers to the argument and must not outlive
  // it.
  if (reply.is_error()) throw RedisClientError(RedisFailure::Server, reply.text);
  return reply;
}

}  // namespace quillmere
