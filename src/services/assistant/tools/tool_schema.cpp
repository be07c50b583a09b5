/*
 * Builds JSON Schema fragments for tool arguments. The property helpers each return one described
 * type, and input_schema collects such fragments under their names into the object schema of a
 * whole tool. Nothing here checks arguments against the result.
 */
#include "services/assistant/tools/tool_schema.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quillmere {

Json string_property(std::string_view description) {
  Json property = Json::object();
  property["type"] = "string";
  property["description"] = description;
  return property;
}

Json object_property(std::string_view description) {
  Json property = Json::object();
  property["type"] = "object";
  property["description"] = description;
  return property;
}

// Both bounds are inclusive in JSON Schema: 1 and 50 admit 1 and 50 themselves. They are written
// as given, without checking their order.
Json integer_property(std::int64_t minimum, std::int64_t maximum, std::string_view description) {
  Json property = Json::object();
  property["type"] = "integer";
  property["minimum"] = minimum;
  property["maximum"] = maximum;
  property["description"] = description;
  return property;
}

Json string_array_property(std::int64_t min_items, std::int64_t max_items, std::string_view description) {
  Json items = Json::object();
  items["type"] = "string";
  Json property = Json::object();
  property["type"] = "array";
  property["items"] = std::move(items);
  property["minItems"] = min_items;
  property["maxItems"] = max_items;
  property["description"] = description;
  return property;
}

Json input_schema(std::initializer_list<std::pair<std::string_view, Json>> properties,
                  std::initializer_list<std::string_view> required) {
  Json schema = Json::object();
  schema["type"] = "object";
  Json members = Json::object();
  // Elements of an initializer list are const, so each property is copied. A name given twice
  // keeps the later property.
  for (const auto& [name, property] : properties) members[std::string(name)] = property;
  schema["properties"] = std::move(members);
  // Names are not compared with the properties above, so a required name must be spelled exactly
  // as its property.
  if (required.size() > 0) {
    Json names = Json::array();
    for (std::string_view name : required) names.push_back(name);
    schema["required"] = std::move(names);
  }
  schema["additionalProperties"] = false;
  return schema;
}

}  // namespace quillmere
