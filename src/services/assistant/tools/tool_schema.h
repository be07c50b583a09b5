#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/json/json.h"

namespace quillmere {

// The pieces of the tools' input schemas, members in the order the provider receives them.

Json string_property(std::string_view description);
Json object_property(std::string_view description);
Json integer_property(std::int64_t minimum, std::int64_t maximum, std::string_view description);
Json string_array_property(std::int64_t min_items, std::int64_t max_items, std::string_view description);

// {"type": "object", "properties", "required" (only when not empty), "additionalProperties": false}.
Json input_schema(std::initializer_list<std::pair<std::string_view, Json>> properties,
                  std::initializer_list<std::string_view> required = {});

}  // namespace quillmere
