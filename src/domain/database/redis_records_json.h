#pragma once

#include "domain/database/redis_records.h"
#include "support/json/value_reader.h"

namespace quillmere {

// {"field", "value"} or [field, value].
template <>
struct JsonReader<RedisFieldPair> {
  static RedisFieldPair read(const Json& node);
};

// {"score", "member"} or [score, member]; the score is any JSON number.
template <>
struct JsonReader<RedisZsetEntry> {
  static RedisZsetEntry read(const Json& node);
};

// {"kind": "string" | "hash" | "list" | "set" | "zset" | "stream", and the kind's one member}, or
// [kind, content]. Other members are ignored.
template <>
struct JsonReader<CreateRedisKeyPayload> {
  static CreateRedisKeyPayload read(const Json& node);
};

}  // namespace quillmere
