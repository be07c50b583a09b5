/*
 * Turns the editor session commands into calls on the session service and its answers back into
 * JSON. Each handler reads its named arguments, calls the service held by Services, and replies
 * with a session object, a plain value, a list or null. The two execute commands differ: they
 * share one way of building the statement and reply with text parts instead of a Json value. No
 * state is kept here, so whatever one command must remember for the next, such as an open
 * transaction, is the service's to hold.
 */
#include "api/sessions.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/database/execute_options.h"
#include "domain/database/query_result.h"
#include "domain/database/query_result_text.h"
#include "services/services.h"
#include "services/sessions/session_service.h"
#include "support/json/json_writer.h"

namespace quillmere::api {
namespace {

using services::Services;

Json session_to_json(const EditorSession& session) {
  Json out = Json::object();
  out["session_id"] = session.session_id;
  // A session without a connection still gets this key, with an explicit null, so the set of keys
  // in the answer does not vary.
  out["connection_id"] = session.connection_id ? Json(*session.connection_id) : Json(nullptr);
  out["transaction_state"] = transaction_state_name(session.transaction_state);
  out["created_at"] = utc_datetime_to_rfc3339(session.created_at);
  out["last_activity"] = utc_datetime_to_rfc3339(session.last_activity);
  return out;
}

SessionService& sessions(Services& services) { return *services.sessions; }

std::string session_id(const CommandArgs& args) { return args.required<std::string>("sessionId"); }

// Only "query" has to be given. Missing "params" become an empty list and a missing
// "saveToHistory" counts as false, while "tabId" is handed on as read, with no default put in its
// place.
SessionStatement statement_of(const CommandArgs& args) {
  SessionStatement statement;
  statement.sql = args.required<std::string>("query");
  statement.params =
      args.optional<std::vector<QueryParamInput>>("params").value_or(std::vector<QueryParamInput>{});
  statement.save_to_history = args.optional<bool>("saveToHistory").value_or(false);
  statement.tab_id = args.optional<std::string>("tabId");
  return statement;
}

// Transaction commands and the close reply null.
template <void (SessionService::*Operation)(const std::string&)>
Json session_step(const CommandArgs& args, Services& services) {
  (sessions(services).*Operation)(session_id(args));
  return Json(nullptr);
}

}  // namespace

void register_session_commands(CommandTable& table) {
  add_async(table, "sessions_create", [](const CommandArgs& args, Services& s) {
    return session_to_json(sessions(s).create(session_id(args)));
  });
  add_async(table, "sessions_get", [](const CommandArgs& args, Services& s) {
    const auto session = sessions(s).get(session_id(args));
    // No session from the service is answered with null, not reported as an error.
    return session ? session_to_json(*session) : Json(nullptr);
  });
  add_async(table, "sessions_list", [](const CommandArgs&, Services& s) {
    return json_array_of(sessions(s).list(), session_to_json);
  });
  add_async(table, "sessions_get_connection", [](const CommandArgs& args, Services& s) {
    const auto connection_id = sessions(s).get_connection(session_id(args));
    return connection_id ? Json(*connection_id) : Json(nullptr);
  });
  add_async(table, "sessions_is_in_transaction", [](const CommandArgs& args, Services& s) {
    return Json(sessions(s).is_in_transaction(session_id(args)));
  });
  add_async(table, "sessions_set_connection", [](const CommandArgs& args, Services& s) {
    // Read in a statement of its own so that "sessionId" is looked at before "connectionId"; C++
    // does not fix the order in which the arguments of one call are evaluated.
    const auto id = session_id(args);
    sessions(s).set_connection(id, args.required<std::string>("connectionId"));
    return Json(nullptr);
  });
  // "queryId" names the statement for db_queries_list_active and db_queries_cancel, as it does for
  // db_queries_execute.
  add_async(table, "sessions_execute_query", [](const CommandArgs& args, Services& s) {
    // Only the id has a fixed place, ahead of the rest: the statement and "queryId" are read as
    // arguments of a single call, in whichever order the compiler picks.
    const auto id = session_id(args);
    return host::Reply::text_parts(write_query_result_parts(
        sessions(s).execute_query(id, statement_of(args), args.optional<std::string>("queryId"))));
  });
  add_async(table, "sessions_execute_query_transactional", [](const CommandArgs& args, Services& s) {
    const auto id = session_id(args);
    return host::Reply::text_parts(write_query_result_parts(sessions(s).execute_query_transactional(
        id, statement_of(args), args.optional<std::string>("queryId"))));
  });
  // The service member is a template argument, so each instantiation is an ordinary function that
  // fits the handler signature without a lambda. Another command of this shape needs a void member
  // that takes just the session id.
  add_async(table, "sessions_begin_transaction", session_step<&SessionService::begin_transaction>);
  add_async(table, "sessions_commit_transaction", session_step<&SessionService::commit_transaction>);
  add_async(table, "sessions_rollback_transaction", session_step<&SessionService::rollback_transaction>);
  add_async(table, "sessions_close", session_step<&SessionService::close>);
}

}  // namespace quillmere::api
