/*
 * Turns the rows of an EXPLAIN into raw text and, for the JSON format, a tree of labelled nodes.
 * pg_explain_result_from_rows takes the text out of the rows, parses it and hands the root "Plan"
 * to pg_plan_node_from_json, which calls itself for each child. Plan members that are absent or of
 * the wrong type are skipped rather than reported.
 */
#include "providers/database/postgres/pg_plan_tree.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "providers/database/runtime/result_text.h"

namespace quillmere {
namespace {

// The order here is the order of the metrics on a node; the two actual ones come only from a plan
// that was run with ANALYZE.
constexpr std::array<std::pair<const char*, const char*>, 4> kPlanMetrics = {{
    {"Plan Rows", "rows"},
    {"Total Cost", "cost"},
    {"Actual Rows", "actual rows"},
    {"Actual Total Time", "actual ms"},
}};

std::optional<PlanMetric> plan_metric(const Json& plan, const char* plan_key, const char* metric_key) {
  const auto found = plan.find(plan_key);
  if (found == plan.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // Whole numbers are shown without decimals: 1000.0 gives "1000", while 8.2 gives "8.20".
  std::string text = value == std::trunc(value) ? fmt::format("{:.0f}", value) : fmt::format("{:.2f}", value);
  return PlanMetric{metric_key, std::move(text)};
}

// The pointer leads into `plan` and is valid only while that value lives unchanged; null means
// absent or not a string.
const std::string* string_member(const Json& plan, const char* key) {
  const auto found = plan.find(key);
  return found != plan.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

PlanNode pg_plan_node_from_json(const Json& plan) {
  PlanNode node;
  node.label = "Node";
  if (!plan.is_object()) return node;
  if (const std::string* type = string_member(plan, "Node Type")) node.label = *type;

  std::vector<std::string> parts;
  if (const std::string* relation = string_member(plan, "Relation Name")) {
    parts.push_back("on " + *relation);
  }
  if (const std::string* index = string_member(plan, "Index Name")) parts.push_back("using " + *index);
  // An index condition hides the filter, so at most one of them is shown.
  if (const std::string* condition = string_member(plan, "Index Cond")) {
    parts.push_back("cond: " + *condition);
  } else if (const std::string* filter = string_member(plan, "Filter")) {
    parts.push_back("filter: " + *filter);
  }
  if (!parts.empty()) {
    std::string detail = parts.front();
    // Gives for example "on users · using users_pkey · cond: (id = 5)".
    for (std::size_t i = 1; i < parts.size(); ++i) detail += " \u00B7 " + parts[i];
    node.detail = std::move(detail);
  }
  for (const auto& [plan_key, metric_key] : kPlanMetrics) {
    if (auto metric = plan_metric(plan, plan_key, metric_key)) node.metrics.push_back(*metric);
  }
  const auto children = plan.find("Plans");
  if (children != plan.end() && children->is_array()) {
    for (const Json& child : *children) node.children.push_back(pg_plan_node_from_json(child));
  }
  return node;
}

ExplainResult pg_explain_result_from_rows(const std::string& query, ExplainFormat format,
                                          const ResultRows& rows) {
  ExplainResult result;
  result.query = query;
  result.format = format;
  if (format == ExplainFormat::Json) {
    if (!rows.empty() && rows.cell_count(0) != 0) result.raw = json_value_to_text(rows.cell_json(0, 0));
    // The false turns parse exceptions off: malformed or empty text gives a discarded value and so
    // no tree.
    const Json parsed = Json::parse(result.raw, nullptr, false);
    // The emptiness test must come before front(), which is undefined on an empty array.
    if (!parsed.is_discarded() && parsed.is_array() && !parsed.empty() && parsed.front().is_object() &&
        parsed.front().contains("Plan")) {
      result.tree = pg_plan_node_from_json(parsed.front()["Plan"]);
    }
    return result;
  }
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rows.cell_count(row) == 0) continue;
    if (!result.raw.empty()) result.raw += '\n';
    result.raw += json_value_to_text(rows.cell_json(row, 0));
  }
  return result;
}

}  // namespace quillmere
