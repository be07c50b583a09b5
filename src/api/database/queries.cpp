/*
 * Connects the editor's query commands to the database service and the query tracker. Running a
 * statement, listing active queries and cancelling one share that tracker, so an id seen in the
 * list can be given to cancel. Classify and explain call the service directly and are not tracked
 * here. The streaming and transaction handlers are defined elsewhere and only registered here.
 */
#include "api/database/queries.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "api/database/query_stream_command.h"
#include "api/database/statement_batch_command.h"
#include "domain/database/cancel_report_json.h"
#include "domain/database/explain_result_json.h"
#include "domain/database/query_result_json.h"
#include "domain/database/query_result_text.h"
#include "services/database/database_service.h"
#include "services/database/execute/tracked_run.h"
#include "services/services.h"
#include "support/error/app_error.h"

namespace quillmere::api {
namespace {

using services::Services;

host::Reply execute(const CommandArgs& args, Services& services) {
  const auto connection_id = args.required<std::string>("connectionId");
  const auto sql = args.required<std::string>("query");
  // Missing options are replaced by default ones, so execute_statement receives a complete value
  // in either case.
  ExecuteOptions options = args.optional<ExecuteOptions>("options").value_or(ExecuteOptions{});
  // The answer is given as text parts instead of a Json value, so the result does not have to be
  // built as a document first. This is why the function returns a Reply, unlike its neighbours.
  return host::Reply::text_parts(write_query_result_parts(
      execute_statement(services.database, *services.query_tracker, connection_id, sql, std::move(options))));
}

Json list_active(const CommandArgs&, Services& services) {
  return Json(active_query_ids(*services.query_tracker));
}

Json cancel(const CommandArgs& args, Services& services) {
  // The answer is a report on the attempt rather than a bare null, so the caller can see what the
  // cancellation did.
  return serialize_cancel_report(
      cancel_tracked_run(*services.query_tracker, args.required<std::string>("queryId")));
}

Json classify(const CommandArgs& args, Services& services) {
  const auto connection_id = args.required<std::string>("connectionId");
  return write_classification_json(
      services.database->classify(connection_id, args.required<std::string>("query")));
}

// "database" and "tabId" are accepted for the front end's convenience: the plan is taken on the
// database the connection is on.
template <ExplainResult (DatabaseService::*Plan)(const std::string&, const std::string&)>
Json plan(const CommandArgs& args, Services& services) {
  const auto connection_id = args.required<std::string>("connectionId");
  const auto sql = args.required<std::string>("query");
  // Both values are read and dropped; neither reaches the service, so they cannot redirect the
  // plan to another database.
  args.optional<std::string>("database");
  args.optional<std::string>("tabId");
  // Plan is a template argument, so each instantiation is an ordinary function that can be
  // registered like the others. The service is dereferenced first because a shared pointer offers
  // no ->* operator.
  return write_explain_result_json(((*services.database).*Plan)(connection_id, sql));
}

}  // namespace

void register_query_commands(CommandTable& table) {
  add_async(table, "db_queries_execute", execute, Reports::AfterAnswer);
  // Streaming needs the application handle to look up the caller's channel, hence the separate
  // form of registration.
  add_async_with_app(table, "db_queries_execute_stream", execute_stream);
  add_async(table, "db_queries_execute_in_transaction", execute_in_transaction);
  add_async(table, "db_queries_list_active", list_active);
  add_async(table, "db_queries_cancel", cancel);
  add_async(table, "db_queries_classify", classify);
  add_async(table, "db_queries_explain", plan<&DatabaseService::explain>);
  add_async(table, "db_queries_explain_analyze", plan<&DatabaseService::explain_analyze>);
}

}  // namespace quillmere::api
