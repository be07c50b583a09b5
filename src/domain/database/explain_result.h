#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// What the raw text of a plan holds.
enum class ExplainFormat : std::uint8_t {
  Json = 0,      // a JSON plan document as the server returned it
  Text = 1,      // the server's plan text as returned
  PlanRows = 2,  // a text rendering of a row-shaped plan
};

// One named figure of a plan node; numbers are carried as text.
struct PlanMetric {
  std::string key;
  std::string value;
  bool operator==(const PlanMetric&) const = default;
};

// One node of a plan tree; a node owns its children.
struct PlanNode {
  std::string label;
  std::optional<std::string> detail;
  std::vector<PlanMetric> metrics;
  std::vector<PlanNode> children;
  bool operator==(const PlanNode&) const;
};

// The plan of one statement.
struct ExplainResult {
  std::string query;
  ExplainFormat format = ExplainFormat::Text;
  std::string raw;
  std::optional<PlanNode> tree;
  bool operator==(const ExplainResult&) const = default;
};

// "json", "text", "planRows".
std::string_view explain_format_name(ExplainFormat format);

}  // namespace quillmere
