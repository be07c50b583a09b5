/*
 * Explains a shell query by wrapping its command document in MongoDB's explain command. Both
 * public methods go through explain_command and differ only in verbosity: "queryPlanner" plans
 * without running the query, "executionStats" runs it to measure it. The reply is kept as raw JSON
 * and, where it parses, also as a plan tree.
 */
#include <nlohmann/json.hpp>

#include "domain/database/explain_result.h"
#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/command/parser.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_command_rules.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/mongodb/provider/mongo_plan_tree.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/connection_errors.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// Lists the read commands accepted here; the others are refused before anything is sent.
bool explainable(const MongoShellCommand& command) {
  return std::holds_alternative<mc::Find>(command) || std::holds_alternative<mc::FindOne>(command) ||
         std::holds_alternative<mc::Count>(command) || std::holds_alternative<mc::Distinct>(command) ||
         std::holds_alternative<mc::Aggregate>(command);
}

ExplainResult explain_command(const MongoLink& link, const std::string& query, const std::string* database,
                              const char* verbosity) {
  const MongoShellCommand command = parse_mongo_shell_command(query);
  if (!explainable(command)) {
    throw AppError(AppErrorKind::RES_003, "Only find/aggregate/count/distinct queries can be explained");
  }
  const auto* aggregate = std::get_if<mc::Aggregate>(&command);
  // Measuring executes the pipeline, so one that writes would change data. With "queryPlanner"
  // nothing is executed, and the same aggregation is let through.
  if (std::string_view(verbosity) == "executionStats" && aggregate && aggregation_writes_output(*aggregate)) {
    throw AppError(AppErrorKind::RES_003,
                   "Aggregations with a $out/$merge stage write data and cannot be measured");
  }
  // Comes after the checks on the query, so an unsupported command is reported as such even when
  // no database is selected.
  if (!database) throw no_database_selected_error();
  BsonDocument explain;
  // Gives {"explain": {"find": ...}, "verbosity": ...}. The command name has to be the first
  // field, so this append must stay ahead of the verbosity.
  bson_append_document(bson_of(explain), "explain", -1, bson_of(build_command_document(command)));
  bson_append_utf8(bson_of(explain), "verbosity", -1, verbosity, -1);
  const BsonDocument reply = run_mongo_command(link, *database, explain, nullptr);
  ExplainResult result;
  result.query = query;
  result.format = ExplainFormat::Json;
  result.raw = bson_relaxed_compact_json(bson_of(reply));
  // Parsing is told not to throw: text that cannot be parsed yields a discarded value, and the
  // result then carries the raw JSON without a tree.
  const Json parsed = Json::parse(result.raw, nullptr, false);
  if (!parsed.is_discarded()) result.tree = explain_plan_tree(parsed);
  return result;
}

}  // namespace

// The database is passed as null unless one is both open and named, which explain_command turns
// into the "no database selected" error.
ExplainResult MongoDbProvider::explain(const std::string& query) {
  const MongoOperationScope scope = user_scope(std::nullopt);
  return explain_command(link(), query, database_open_ && database_name_ ? &*database_name_ : nullptr,
                         "queryPlanner");
}

ExplainResult MongoDbProvider::explain_analyze(const std::string& query) {
  const MongoOperationScope scope = user_scope(std::nullopt);
  return explain_command(link(), query, database_open_ && database_name_ ? &*database_name_ : nullptr,
                         "executionStats");
}

}  // namespace quillmere
