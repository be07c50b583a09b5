/*
 * Carries a number's digits through a JSON tree as a binary node tagged with a private subtype, so
 * that no conversion to a double changes them. The other functions recognise the node through
 * json_exact_number_text and walk arrays and objects recursively to find such nodes, replace them
 * with doubles or write them out as plain digits.
 */
#include "support/json/json_exact_number.h"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"

namespace quillmere {
namespace {

// Marks the binary nodes that hold a number's digits; bytes a provider puts in a statement carry
// no subtype.
constexpr std::uint64_t kExactNumberSubtype = 0x51'4D'4E;

}  // namespace

// The digits are stored as given, without a check that they form a number.
Json json_exact_number(std::string_view digits) {
  return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), kExactNumberSubtype);
}

std::optional<std::string> json_exact_number_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kExactNumberSubtype) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

bool json_holds_exact_numbers(const Json& value) {
  if (value.is_binary()) return json_exact_number_text(value).has_value();
  if (!value.is_structured()) return false;
  for (const Json& item : value) {
    if (json_holds_exact_numbers(item)) return true;
  }
  return false;
}

Json json_exact_numbers_as_doubles(Json value) {
  if (const auto digits = json_exact_number_text(value)) {
    double number = 0;
    // The request reader admitted the digits only after a double read them.
    std::from_chars(digits->data(), digits->data() + digits->size(), number);
    return Json(number);
  }
  if (value.is_structured()) {
    // Each item is moved out, converted and assigned back to its place, so member order and keys
    // stay as they were.
    for (Json& item : value) item = json_exact_numbers_as_doubles(std::move(item));
  }
  return value;
}

std::string to_compact_json_exact(const Json& value) {
  // A subtree without such nodes is left to the ordinary writer. Past the next line `value` can
  // only be an array or object, because a scalar that passes this check is itself such a node.
  if (!json_holds_exact_numbers(value)) return to_compact_json(value);
  if (const auto digits = json_exact_number_text(value)) return *digits;
  std::string out(1, value.is_array() ? '[' : '{');
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    // Writing the key as a JSON string gives it its quotes and escapes.
    if (value.is_object()) out += to_compact_json(Json(it.key())) + ':';
    out += to_compact_json_exact(*it);
  }
  out += value.is_array() ? ']' : '}';
  return out;
}

}  // namespace quillmere
