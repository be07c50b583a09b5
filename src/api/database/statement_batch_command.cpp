#include "api/database/statement_batch_command.h"

#include <nlohmann/json.hpp>

#include "domain/database/query_result_json.h"
#include "services/database/statement_batch.h"
#include "services/services.h"

namespace quillmere::api {

Json execute_in_transaction(const CommandArgs& args, services::Services& services) {
  const auto connection_id = args.required<std::string>("connectionId");
  StatementBatchRequest request;
  request.queries = args.required<std::vector<std::string>>("queries");
  request.database = args.optional<std::string>("database");
  request.save_to_history = args.optional<bool>("saveToHistory").value_or(false);
  request.tab_id = args.optional<std::string>("tabId");
  TransactionBatchResult batch = execute_in_transaction(*services.database, connection_id, request);
  Json out = Json::object();
  out["success"] = batch.success;
  Json results = Json::array();
  for (QueryResult& result : batch.results)
    results.push_back(serialize_query_result_response(std::move(result)));
  out["results"] = std::move(results);
  out["error"] = batch.error ? Json(*batch.error) : Json(nullptr);
  return out;
}

}  // namespace quillmere::api
