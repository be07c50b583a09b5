/*
 * Translates a filter bar between JSON and its structs. The readers are declarative tables of key
 * and member, while the writer builds the same keys by hand, so a key changed on one side must be
 * changed on the other.
 */
#include "domain/table_filters/filter_config.h"

#include <nlohmann/json.hpp>

#include "support/json/record_reader.h"

namespace quillmere {

Filter JsonReader<Filter>::read(const Json& node) {
  // The table holds no per-call state, so one compile-time instance serves every read.
  static constexpr auto reader = record_reader<Filter>(
      "Filter", required_field<&Filter::id>("id"), required_field<&Filter::column>("column"),
      required_field<&Filter::op>("operator"), required_field<&Filter::value>("value"),
      required_field<&Filter::enabled>("enabled"), optional_field<&Filter::logic_operator>("logicOperator"));
  return reader.read(node);
}

FilterConfig JsonReader<FilterConfig>::read(const Json& node) {
  static constexpr auto reader =
      record_reader<FilterConfig>("FilterConfig", required_field<&FilterConfig::filters>("filters"));
  return reader.read(node);
}

Json filter_config_to_json(const FilterConfig& config) {
  Json filters = Json::array();
  for (const Filter& filter : config.filters) {
    Json out = Json::object();
    out["id"] = filter.id;
    out["column"] = filter.column;
    out["operator"] = json_enum_name(filter.op);
    out["value"] = filter.value;
    out["enabled"] = filter.enabled;
    // Both branches are made Json so that they share a type; the key is written even when there is
    // no operator.
    out["logicOperator"] =
        filter.logic_operator ? Json(json_enum_name(*filter.logic_operator)) : Json(nullptr);
    filters.push_back(std::move(out));
  }
  Json config_json = Json::object();
  config_json["filters"] = std::move(filters);
  return config_json;
}

}  // namespace quillmere
