/*
 * Compares plan trees depth first through the children and names each plan format for the JSON
 * form.
 */
#include "domain/database/explain_result.h"

namespace quillmere {

bool PlanNode::operator==(const PlanNode& other) const {
  return label == other.label && detail == other.detail && metrics == other.metrics &&
         children == other.children;
}

std::string_view explain_format_name(ExplainFormat format) {
  switch (format) {
    case ExplainFormat::Json:
      return "json";
    case ExplainFormat::Text:
      return "text";
    case ExplainFormat::PlanRows:
      // Breaking here sends a value outside the enum to "planRows" as well.
      break;
  }
  return "planRows";
}

}  // namespace quillmere
