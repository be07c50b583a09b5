/*
 * Reads Redis field pairs, sorted-set entries and the payload of a key to create from JSON. For a
 * payload the kind's name is resolved to an index first, and that index picks both the content
 * member's name and the variant alternative to build. Input that does not fit is reported by
 * throwing.
 */
#include "domain/database/redis_records_json.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/json/json_read_error.h"
#include "support/json/record_reader.h"

namespace quillmere {

namespace {

// In the order of the payload's alternatives, each kind with the name of its one member.
constexpr std::array<std::string_view, 6> kKinds = {"string", "hash", "list", "set", "zset", "stream"};
// Matched to kKinds by position: index 4 is "zset" with "entries". The cases of read_content use
// the same numbers, so a change of order must be made in all three.
constexpr std::array<std::string_view, 6> kContentKeys = {"value",   "fields",  "values",
                                                          "members", "entries", "fields"};

std::size_t kind_index(const Json& kind) {
  // The match is exact, case included: "Hash" is not "hash" and ends in the throw below.
  const std::string name = read_json<std::string>(kind);
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == name) return i;
  }
  throw JsonReadError(unknown_variant_message(name, kKinds), &kind);
}

CreateRedisKeyPayload read_content(std::size_t kind, const Json& content) {
  switch (kind) {
    case 0:
      return RedisStringPayload{read_json<std::string>(content)};
    case 1:
      return RedisHashPayload{read_json<std::vector<RedisFieldPair>>(content)};
    case 2:
      return RedisListPayload{read_json<std::vector<std::string>>(content)};
    case 3:
      return RedisSetPayload{read_json<std::vector<std::string>>(content)};
    case 4:
      return RedisZsetPayload{read_json<std::vector<RedisZsetEntry>>(content)};
    // Index 5, "stream"; kind_index returns nothing higher.
    default:
      return RedisStreamPayload{read_json<std::vector<RedisFieldPair>>(content)};
  }
}

}  // namespace

RedisFieldPair JsonReader<RedisFieldPair>::read(const Json& node) {
  static constexpr auto reader =
      record_reader<RedisFieldPair>("RedisFieldPair", required_field<&RedisFieldPair::field>("field"),
                                    required_field<&RedisFieldPair::value>("value"));
  return reader.read(node);
}

RedisZsetEntry JsonReader<RedisZsetEntry>::read(const Json& node) {
  // The fields stand in the order of the array form, score first, though the struct declares the
  // member first: [1.5, "a"] is score 1.5 of member "a".
  static constexpr auto reader =
      record_reader<RedisZsetEntry>("RedisZsetEntry", required_field<&RedisZsetEntry::score>("score"),
                                    required_field<&RedisZsetEntry::member>("member"));
  return reader.read(node);
}

CreateRedisKeyPayload JsonReader<CreateRedisKeyPayload>::read(const Json& node) {
  if (node.is_array()) {
    if (node.size() != 2) throw_invalid_length(node, node.size(), "a kind and its content");
    return read_content(kind_index(node[0]), node[1]);
  }
  if (!node.is_object()) throw_invalid_type(node, "enum CreateRedisKeyPayload");
  const Json* kind = json_find_member(node, "kind");
  if (!kind) throw_missing_field(node, "kind");
  // The kind comes before the content because it names the member to look for:
  // {"kind":"list","values":["a"]} gives index 2, hence "values".
  const std::size_t index = kind_index(*kind);
  const Json* content = json_find_member(node, kContentKeys[index]);
  if (!content) throw_missing_field(node, kContentKeys[index]);
  return read_content(index, *content);
}

}  // namespace quillmere
