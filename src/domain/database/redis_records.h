#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// One hash field or stream field.
struct RedisFieldPair {
  std::string field;
  std::string value;
  bool operator==(const RedisFieldPair&) const = default;
};

// One sorted-set entry.
struct RedisZsetEntry {
  std::string member;
  double score = 0.0;
  bool operator==(const RedisZsetEntry&) const = default;
};

// The first content of a key to create, one alternative per key type.
struct RedisStringPayload {
  std::string value;
};
struct RedisHashPayload {
  std::vector<RedisFieldPair> fields;
};
struct RedisListPayload {
  std::vector<std::string> values;
};
struct RedisSetPayload {
  std::vector<std::string> members;
};
struct RedisZsetPayload {
  std::vector<RedisZsetEntry> entries;
};
struct RedisStreamPayload {
  std::vector<RedisFieldPair> fields;
};
using CreateRedisKeyPayload = std::variant<RedisStringPayload, RedisHashPayload, RedisListPayload,
                                           RedisSetPayload, RedisZsetPayload, RedisStreamPayload>;

// One key of a scan step.
struct RedisKeyItem {
  std::string name;
  // As the server's TYPE reply gives it, or "unknown" without one.
  std::string key_type;
  // Only for a key with an expiry.
  std::optional<std::int64_t> ttl_seconds;
  bool operator==(const RedisKeyItem&) const = default;
};

struct RedisKeyPage {
  std::vector<RedisKeyItem> items;
  // None once the scan is complete.
  std::optional<std::uint64_t> next_cursor;
};

struct RedisHashEntry {
  std::string field;
  // Capped; `size` is the byte length of the capped text.
  std::string value;
  std::uint64_t size = 0;
  bool operator==(const RedisHashEntry&) const = default;
};

struct RedisListItem {
  std::uint64_t index = 0;
  std::string value;
  bool operator==(const RedisListItem&) const = default;
};

// One page of a hash, set, list or sorted set.
template <typename Item>
struct RedisElementPage {
  std::vector<Item> items;
  bool has_more = false;
  // The scan cursor (hash, set) or the position (list, sorted set) of the next page.
  std::uint64_t next = 0;
  // The key's element count; none when it could not be read.
  std::optional<std::uint64_t> total;
};

struct RedisStreamEntry {
  std::string id;
  // Every field and value as the entry holds them, in its order; a field may come twice.
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const RedisStreamEntry&) const = default;
};

struct RedisStreamPage {
  std::vector<RedisStreamEntry> items;
  // The id to pass for the next page; none when no page follows.
  std::optional<std::string> next_cursor;
  std::optional<std::uint64_t> total;
};

// A whole key as read at once: the type name as the server gives it, and the value.
struct RedisKeyValue {
  std::string type;
  Json value;
  // Only for a value read in part: its whole length, bytes of a string or elements otherwise.
  std::optional<std::uint64_t> total;
};

}  // namespace quillmere
