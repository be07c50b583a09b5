/*
 * Turns nodes of a parsed JSON tree into C++ scalars and enumeration indexes, or throws
 * JsonReadError. The integer readers hand their type's limits to two shared range checks, and both
 * enumeration lookups share one name search. The json_ accessors let the header's templates walk
 * arrays and objects without the JSON library's full definition.
 */
#include "support/json/value_reader.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

// The unsigned test comes first because is_number_integer() is true for unsigned numbers too:
// 18446744073709551615 would come out of the signed branch as -1. A number with a fraction part,
// even 1.0, is an invalid type.
std::uint64_t read_unsigned(const Json& node, std::uint64_t max, std::string_view expected) {
  if (node.is_number_unsigned()) {
    const auto value = node.get<std::uint64_t>();
    if (value > max) throw_invalid_value(node, expected);
    return value;
  }
  if (node.is_number_integer()) {
    const auto value = node.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would become 18446744073709551615 and pass for
    // a u64.
    if (value < 0 || static_cast<std::uint64_t>(value) > max) throw_invalid_value(node, expected);
    return static_cast<std::uint64_t>(value);
  }
  throw_invalid_type(node, expected);
}

std::int64_t read_signed(const Json& node, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (node.is_number_unsigned()) {
    const auto value = node.get<std::uint64_t>();
    // Compared as unsigned, so a value beyond the int64 range is refused before the cast could
    // make it negative. `min` needs no test here, as the callers' minimums are all below zero.
    if (value > static_cast<std::uint64_t>(max)) throw_invalid_value(node, expected);
    return static_cast<std::int64_t>(value);
  }
  if (node.is_number_integer()) {
    const auto value = node.get<std::int64_t>();
    if (value < min || value > max) throw_invalid_value(node, expected);
    return value;
  }
  throw_invalid_type(node, expected);
}

template <typename T>
T read_unsigned_as(const Json& node, std::string_view expected) {
  // The cast loses nothing, because the range was checked first: for u8, 255 passes and 256
  // throws.
  return static_cast<T>(read_unsigned(node, std::numeric_limits<T>::max(), expected));
}

template <typename T>
T read_signed_as(const Json& node, std::string_view expected) {
  return static_cast<T>(
      read_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected));
}

const Json::object_t& members(const Json& object) { return object.get_ref<const Json::object_t&>(); }

// The ordered object is a vector of members; its operator[] looks keys up, so index through begin().
const auto& member_at(const Json& object, std::size_t index) {
  return *(members(object).begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

bool json_is_null(const Json& node) noexcept { return node.is_null(); }
bool json_is_object(const Json& node) noexcept { return node.is_object(); }
bool json_is_array(const Json& node) noexcept { return node.is_array(); }
// The library's size() is 1 for a string or number, so scalars are given 0 here.
std::size_t json_size(const Json& node) noexcept { return node.is_structured() ? node.size() : 0; }
const Json& json_array_at(const Json& array, std::size_t index) {
  // The index is not checked: it must be below json_size(array).
  return array.get_ref<const Json::array_t&>()[index];
}
const std::string& json_member_key(const Json& object, std::size_t index) {
  return member_at(object, index).first;
}
const Json& json_member_value(const Json& object, std::size_t index) {
  return member_at(object, index).second;
}

const Json* json_find_member(const Json& node, std::string_view key) noexcept {
  // Tested first because get_ref throws on another kind of node, which would end the program in a
  // noexcept function.
  if (!node.is_object()) return nullptr;
  for (const auto& [name, value] : members(node)) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string JsonReader<std::string>::read(const Json& node) {
  if (!node.is_string()) throw_invalid_type(node, "a string");
  return node.get_ref<const std::string&>();
}

bool JsonReader<bool>::read(const Json& node) {
  if (!node.is_boolean()) throw_invalid_type(node, "a boolean");
  return node.get<bool>();
}

std::uint8_t JsonReader<std::uint8_t>::read(const Json& node) {
  return read_unsigned_as<std::uint8_t>(node, "u8");
}
std::uint16_t JsonReader<std::uint16_t>::read(const Json& node) {
  return read_unsigned_as<std::uint16_t>(node, "u16");
}
std::uint32_t JsonReader<std::uint32_t>::read(const Json& node) {
  return read_unsigned_as<std::uint32_t>(node, "u32");
}
std::uint64_t JsonReader<std::uint64_t>::read(const Json& node) {
  return read_unsigned_as<std::uint64_t>(node, "u64");
}
std::int32_t JsonReader<std::int32_t>::read(const Json& node) {
  return read_signed_as<std::int32_t>(node, "i32");
}
std::int64_t JsonReader<std::int64_t>::read(const Json& node) {
  return read_signed_as<std::int64_t>(node, "i64");
}

double JsonReader<double>::read(const Json& node) {
  // Integers are accepted too; beyond 2^53 they are rounded, so 9007199254740993 reads as
  // 9007199254740992.
  if (!node.is_number()) throw_invalid_type(node, "f64");
  return node.get<double>();
}

Json JsonReader<Json>::read(const Json& node) { return node; }

std::size_t read_enum_index(const Json& node, std::span<const std::string_view> names) {
  if (node.is_string()) {
    const auto& name = node.get_ref<const std::string&>();
    if (const auto index = find_name(name, names)) return *index;
    throw JsonReadError(unknown_variant_message(name, names), &node);
  }
  if (node.is_object()) {
    // Checked before front(), which needs at least one member; {} reports length 0.
    if (node.size() != 1) {
      throw JsonReadError(
          "invalid length " + std::to_string(node.size()) + ", expected map with a single key", &node,
          JsonErrorSite::EnumShape);
    }
    const auto& [name, value] = members(node).front();
    const auto index = find_name(name, names);
    // The key is judged before its value, so an unknown name with a value of 5 reports the name,
    // placed just after the key.
    if (!index) throw JsonReadError(unknown_variant_message(name, names), &node, JsonErrorSite::VariantKey);
    if (!value.is_null()) throw_invalid_type(value, "unit variant");
    return *index;
  }
  throw JsonReadError(invalid_type_message(node, "string or map"), &node, JsonErrorSite::EnumShape);
}

std::size_t enum_index_from_name(std::string_view name, std::span<const std::string_view> names) {
  if (const auto index = find_name(name, names)) return *index;
  // With no node attached, JsonText places this error at the end of the whole value.
  throw JsonReadError(unknown_variant_message(name, names));
}

}  // namespace quillmere
