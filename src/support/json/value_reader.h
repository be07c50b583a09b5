#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/json/json.h"
#include "support/json/json_read_error.h"

namespace quillmere {

// Reads a parsed JSON value as a C++ value: JsonReader<T>::read(node) returns the T or throws
// JsonReadError. Provided for std::string, bool, the fixed-width integers, double, Json (any value,
// copied), std::optional<T> (null reads as none), std::vector<T>, std::map<std::string, T> and
// every enumeration with JsonEnumNames. Records specialise it with a RecordReader
// (support/json/record_reader.h).
template <typename T>
struct JsonReader;

template <typename T>
T read_json(const Json& node) {
  return JsonReader<T>::read(node);
}

// Node access for the templates here, so that this header needs only the forward declaration.
bool json_is_null(const Json& node) noexcept;
bool json_is_object(const Json& node) noexcept;
bool json_is_array(const Json& node) noexcept;
std::size_t json_size(const Json& node) noexcept;  // elements of an array or members of an object
const Json& json_array_at(const Json& array, std::size_t index);
const std::string& json_member_key(const Json& object, std::size_t index);
const Json& json_member_value(const Json& object, std::size_t index);
// The value of `key` in an object; null when the key is missing or the node is no object.
const Json* json_find_member(const Json& node, std::string_view key) noexcept;

template <>
struct JsonReader<std::string> {
  static std::string read(const Json& node);
};
template <>
struct JsonReader<bool> {
  static bool read(const Json& node);
};
template <>
struct JsonReader<std::uint8_t> {
  static std::uint8_t read(const Json& node);
};
template <>
struct JsonReader<std::uint16_t> {
  static std::uint16_t read(const Json& node);
};
template <>
struct JsonReader<std::uint32_t> {
  static std::uint32_t read(const Json& node);
};
template <>
struct JsonReader<std::uint64_t> {
  static std::uint64_t read(const Json& node);
};
template <>
struct JsonReader<std::int32_t> {
  static std::int32_t read(const Json& node);
};
template <>
struct JsonReader<std::int64_t> {
  static std::int64_t read(const Json& node);
};
template <>
struct JsonReader<double> {
  static double read(const Json& node);
};
template <>
struct JsonReader<Json> {
  static Json read(const Json& node);
};

template <typename T>
struct JsonReader<std::optional<T>> {
  static std::optional<T> read(const Json& node) {
    if (json_is_null(node)) return std::nullopt;
    return JsonReader<T>::read(node);
  }
};

template <typename T>
struct JsonReader<std::vector<T>> {
  static std::vector<T> read(const Json& node) {
    if (!json_is_array(node)) throw_invalid_type(node, "a sequence");
    std::vector<T> out;
    out.reserve(json_size(node));
    for (std::size_t i = 0; i < json_size(node); ++i)
      out.push_back(JsonReader<T>::read(json_array_at(node, i)));
    return out;
  }
};

template <typename T>
struct JsonReader<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& node) {
    if (!json_is_object(node)) throw_invalid_type(node, "a map");
    std::map<std::string, T> out;
    for (std::size_t i = 0; i < json_size(node); ++i) {
      out.insert_or_assign(json_member_key(node, i), JsonReader<T>::read(json_member_value(node, i)));
    }
    return out;
  }
};

// Enumerations: specialise with the names in code order (code i is names[i]), e.g.
//   template <> struct JsonEnumNames<SslMode> {
//     static constexpr std::string_view names[] = {"disable", "prefer", "require"};
//   };
// They are read from a name given as a JSON string, or as an object whose one key is the name and
// whose value is null; names are case-sensitive.
template <typename E>
struct JsonEnumNames;

template <typename E>
concept JsonEnum = std::is_enum_v<E> && requires {
  JsonEnumNames<E>::names;
};

// The index of the name `node` gives, or the reader's error.
std::size_t read_enum_index(const Json& node, std::span<const std::string_view> names);
// The index of `name`, or the "unknown variant" error (without a node).
std::size_t enum_index_from_name(std::string_view name, std::span<const std::string_view> names);

template <JsonEnum E>
struct JsonReader<E> {
  static E read(const Json& node) { return static_cast<E>(read_enum_index(node, JsonEnumNames<E>::names)); }
};

template <JsonEnum E>
E json_enum_from_name(std::string_view name) {
  return static_cast<E>(enum_index_from_name(name, JsonEnumNames<E>::names));
}

template <JsonEnum E>
std::string_view json_enum_name(E value) {
  return JsonEnumNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace quillmere
