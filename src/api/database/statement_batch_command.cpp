/*
 * Runs a list of statements through the batch service and writes the outcome as JSON text. The
 * results are appended one by one to a single string, without building a JSON document first.
 */
#include "api/database/statement_batch_command.h"

#include <nlohmann/json.hpp>

#include "domain/database/query_result_text.h"
#include "services/database/execute/statement_batch.h"
#include "services/services.h"
#include "support/json/json_text_append.h"

namespace quillmere::api {

host::Reply execute_in_transaction(const CommandArgs& args, services::Services& services) {
  const auto connection_id = args.required<std::string>("connectionId");
  StatementBatchRequest request;
  request.queries = args.required<std::vector<std::string>>("queries");
  request.database = args.optional<std::string>("database");
  request.save_to_history = args.optional<bool>("saveToHistory").value_or(false);
  request.tab_id = args.optional<std::string>("tabId");
  // The three arguments select the service's function of the same name, not this one again.
  TransactionBatchResult batch = execute_in_transaction(*services.database, connection_id, request);
  // {"success": ..., "results": [...], "error": text or null}, written straight from the results.
  std::string out = batch.success ? R"({"success":true,"results":[)" : R"({"success":false,"results":[)";
  for (std::size_t i = 0; i < batch.results.size(); ++i) {
    // The comma goes before all results but the first, so an empty batch gives [] and two results
    // give [a,b].
    if (i != 0) out += ',';
    append_query_result_text(out, batch.results[i]);
  }
  out += R"(],"error":)";
  if (batch.error) {
    append_json_string(out, *batch.error);
  } else {
    out += "null";
  }
  out += '}';
  return host::Reply::text(std::move(out));
}

}  // namespace quillmere::api
