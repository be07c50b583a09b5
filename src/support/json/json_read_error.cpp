/*
 * Builds the texts of JSON reader failures and throws them as JsonReadError together with the
 * offending node. The throw functions differ in wording and in the place they report: a type
 * mismatch picks its site from the kind of node, and the others keep the default, the node's end.
 * Values are worded by describe_json_value.
 */
#include "support/json/json_read_error.h"

#include <nlohmann/json.hpp>

#include "support/json/json_describe.h"

namespace quillmere {

JsonReadError::JsonReadError(const std::string& message, const Json* node, JsonErrorSite site)
    : std::runtime_error(message), node_(node), site_(site) {}

// For the number 5 where "a string" is expected: "invalid type: integer `5`, expected a string".
std::string invalid_type_message(const Json& node, std::string_view expected) {
  return "invalid type: " + describe_json_value(node) + ", expected " + std::string(expected);
}

void throw_invalid_type(const Json& node, std::string_view expected) {
  // A container met where something else was wanted is reported before it is entered.
  const JsonErrorSite site = node.is_structured() ? JsonErrorSite::BeforeNode : JsonErrorSite::NodeEnd;
  throw JsonReadError(invalid_type_message(node, expected), &node, site);
}

void throw_invalid_value(const Json& node, std::string_view expected) {
  throw JsonReadError("invalid value: " + describe_json_value(node) + ", expected " + std::string(expected),
                      &node);
}

// The length comes from the caller and is not measured on `node`, which only locates the fault.
void throw_invalid_length(const Json& node, std::size_t length, std::string_view expected) {
  throw JsonReadError("invalid length " + std::to_string(length) + ", expected " + std::string(expected),
                      &node);
}

// A missing field has no node of its own, so the error points at the record that lacks it.
void throw_missing_field(const Json& record, std::string_view key) {
  throw JsonReadError("missing field `" + std::string(key) + "`", &record);
}

std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  if (names.empty()) return out + "there are no variants";
  out += "expected ";
  const auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return out + tick(names[0]);
  if (names.size() == 2) return out + tick(names[0]) + " or " + tick(names[1]);
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

}  // namespace quillmere
