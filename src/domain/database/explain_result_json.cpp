/*
 * Turns an explain result into a JSON object, with the plan tree written recursively from its root
 * and nested as deep as the tree itself.
 */
#include "domain/database/explain_result_json.h"

#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"

namespace quillmere {

Json write_plan_node_json(const PlanNode& node) {
  Json out = Json::object();
  out["label"] = node.label;
  put_optional(out, "detail", node.detail);
  // The key appears only with at least one entry, so a reader must take a missing "metrics" as an
  // empty list; "children" below works the same way.
  if (!node.metrics.empty()) {
    Json metrics = Json::array();
    for (const PlanMetric& metric : node.metrics) {
      Json entry = Json::object();
      entry["key"] = metric.key;
      entry["value"] = metric.value;
      metrics.push_back(std::move(entry));
    }
    out["metrics"] = std::move(metrics);
  }
  if (!node.children.empty()) {
    Json children = Json::array();
    for (const PlanNode& child : node.children) children.push_back(write_plan_node_json(child));
    out["children"] = std::move(children);
  }
  return out;
}

Json write_explain_result_json(const ExplainResult& result) {
  Json out = Json::object();
  out["query"] = result.query;
  out["format"] = std::string(explain_format_name(result.format));
  out["raw"] = result.raw;
  // A result without a parsed tree still carries its plan in "raw".
  if (result.tree) out["tree"] = write_plan_node_json(*result.tree);
  return out;
}

}  // namespace quillmere
