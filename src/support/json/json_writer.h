#pragma once

// Helpers for record writers. Includes the full JSON library: use it from .cpp files only.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

// The compact text of a value: no blanks, members in their order, non-ASCII characters as UTF-8,
// control characters escaped (\n, \t, ... or \u00xx). Bytes that are not UTF-8 cannot be written in
// JSON; they become U+FFFD instead of failing the whole write.
std::string to_compact_json(const Json& value);

// An array of every item, each written by `write`.
template <typename Items, typename Write>
Json json_array_of(const Items& items, Write write) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

// A member written only when the value is set (the rule of most records).
template <typename T>
void put_optional(Json& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
}

// The same for a value that has its own writer (a nested record, a list, an enum's name).
template <typename T, typename Write>
void put_optional(Json& out, std::string_view key, const std::optional<T>& value, Write write) {
  if (value) out[std::string(key)] = write(*value);
}

// A member written as null when the value is absent (for records whose rule says so).
template <typename T>
void put_nullable(Json& out, std::string_view key, const std::optional<T>& value) {
  if (value) {
    out[std::string(key)] = *value;
  } else {
    out[std::string(key)] = nullptr;
  }
}

// A flag that defaults to false, written only when true.
inline void put_flag(Json& out, std::string_view key, bool value) {
  if (value) out[std::string(key)] = true;
}

template <JsonEnum E>
void put_enum(Json& out, std::string_view key, E value) {
  out[std::string(key)] = std::string(json_enum_name(value));
}

}  // namespace quillmere
