/*
 * Converts an explain reply into a tree of labelled nodes for display. explain_plan_tree picks the
 * richest section the reply offers and hands its root stage to plan_node_from_stage, which
 * recurses through the input stages. An aggregation's stage list becomes a flat, one-level tree
 * instead. Members that are missing or of an unexpected type are passed over rather than reported
 * as errors.
 */
#include "providers/database/mongodb/provider/mongo_plan_tree.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace quillmere {
namespace {

// Pairs of the reply's member name and the metric name shown; their order here is the order of the
// metrics in a node.
constexpr std::pair<const char*, const char*> kMetrics[] = {
    {"nReturned", "returned"},
    {"executionTimeMillisEstimate", "ms"},
    {"keysExamined", "keys"},
    {"docsExamined", "docs"},
};

// Casting a double beyond the int64 range is undefined, so NaN becomes "0" and values from about
// 9.22e18 in size are clamped first. Fractions are cut off: 12.9 gives "12".
std::string whole_number_text(double value) {
  if (std::isnan(value)) return "0";
  constexpr double kMax = 9.2233720368547748e18;
  if (value >= kMax) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (value <= -kMax) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(value));
}

}  // namespace

PlanNode plan_node_from_stage(const Json& stage) {
  PlanNode node;
  if (!stage.is_object()) {
    node.label = "Stage";
    return node;
  }
  const auto label = stage.find("stage");
  node.label = label != stage.end() && label->is_string() ? label->get<std::string>() : "Stage";
  // A stage with one source has "inputStage", one with several has "inputStages"; the single
  // source comes first should both be present.
  if (const auto input = stage.find("inputStage"); input != stage.end()) {
    node.children.push_back(plan_node_from_stage(*input));
  }
  if (const auto inputs = stage.find("inputStages"); inputs != stage.end() && inputs->is_array()) {
    for (const Json& input : *inputs) node.children.push_back(plan_node_from_stage(input));
  }
  std::string detail;
  if (const auto index = stage.find("indexName"); index != stage.end() && index->is_string()) {
    detail = "index: " + index->get<std::string>();
  }
  if (const auto direction = stage.find("direction"); direction != stage.end() && direction->is_string()) {
    // The bytes are a UTF-8 middle dot, giving a detail such as "index: age_1 · forward".
    if (!detail.empty()) detail += " \xC2\xB7 ";
    detail += direction->get<std::string>();
  }
  if (!detail.empty()) node.detail = std::move(detail);
  for (const auto& [member, name] : kMetrics) {
    const auto value = stage.find(member);
    // A figure the stage lacks is omitted, not shown as 0, so a plan that was not executed has no
    // made-up counts.
    if (value != stage.end() && value->is_number())
      node.metrics.push_back({name, whole_number_text(value->get<double>())});
  }
  return node;
}

std::optional<PlanNode> explain_plan_tree(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  // Statistics without "executionStages" fall through to the planner's section.
  if (const auto stats = reply.find("executionStats"); stats != reply.end() && stats->is_object()) {
    if (const auto stages = stats->find("executionStages"); stages != stats->end())
      return plan_node_from_stage(*stages);
  }
  if (const auto planner = reply.find("queryPlanner"); planner != reply.end() && planner->is_object()) {
    if (const auto winning = planner->find("winningPlan"); winning != planner->end())
      return plan_node_from_stage(*winning);
  }
  if (const auto stages = reply.find("stages");
      stages != reply.end() && stages->is_array() && !stages->empty()) {
    PlanNode root;
    root.label = "Pipeline";
    for (const Json& stage : *stages) {
      PlanNode child;
      // A stage is named by its first key, so {"$group": {...}} becomes "$group"; its contents are
      // not descended into.
      child.label = stage.is_object() && !stage.empty() ? stage.begin().key() : "stage";
      root.children.push_back(std::move(child));
    }
    return root;
  }
  return std::nullopt;
}

}  // namespace quillmere
