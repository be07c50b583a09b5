/*
 * Turns a cancellation report into a JSON object, and an absent report into JSON null.
 */
#include "domain/database/cancel_report_json.h"

#include <nlohmann/json.hpp>

namespace quillmere {

Json serialize_cancel_report(const CancelReport& report) {
  Json body = Json::object();
  body["outcome"] = cancel_outcome_name(report.outcome);
  body["partialExecutionPossible"] = report.partial_execution_possible;
  body["transactionRolledBack"] = report.transaction_rolled_back;
  return body;
}

Json cancel_report_to_json(const std::optional<CancelReport>& report) {
  // Json(nullptr) gives both branches the same type, which the conditional needs.
  return report ? serialize_cancel_report(*report) : Json(nullptr);
}

}  // namespace quillmere
