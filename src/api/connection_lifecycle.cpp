/*
 * Binds the commands that open, close, test and query live connections to the connection service.
 * Each handler reads its arguments by name, makes one call on that service and turns the result
 * into JSON; commands with nothing to report answer null. No state is kept here, and failures are
 * not caught, so an exception from an argument read or from the service leaves the handler. The
 * server version query also borrows the database service, to run its statement.
 */
#include "api/connection_lifecycle.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/connections/connection_forms_json.h"
#include "domain/connections/connection_runtime.h"
#include "domain/database/execute_options.h"
#include "domain/database/query_result.h"
#include "services/connections/connection_service.h"
#include "services/database/database_service.h"
#include "services/services.h"

namespace quillmere::api {

namespace {

using services::Services;

ConnectionService& lifecycle(Services& services) { return *services.connections; }

// Keeps "no value" apart from "empty value": an absent text becomes JSON null, while an empty
// string stays "".
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void register_open_and_close(CommandTable& table) {
  add_async(table, "connections_connect", [](const CommandArgs& args, Services& s) {
    // The id is read in a statement of its own because C++ does not fix the order in which call
    // arguments are evaluated. This way it is read before the password. Other handlers with
    // several arguments do the same.
    const auto id = args.required<std::string>("id");
    lifecycle(s).connect(id, args.optional<std::string>("password"));
    return Json(nullptr);
  });
  add_async(table, "connections_disconnect", [](const CommandArgs& args, Services& s) {
    lifecycle(s).disconnect(args.required<std::string>("id"));
    return Json(nullptr);
  });
  add_async(table, "connections_reconnect", [](const CommandArgs& args, Services& s) {
    lifecycle(s).reconnect(args.required<std::string>("id"));
    return Json(nullptr);
  });
  add_async(table, "connections_set_runtime_password", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("id");
    // A missing password reaches the service as an empty optional, not as an empty string.
    lifecycle(s).set_runtime_password(id, args.optional<std::string>("password"));
    return Json(nullptr);
  });
}

void register_tests(CommandTable& table) {
  add_async(table, "connections_test", [](const CommandArgs& args, Services& s) {
    const auto request = args.required<TestConnectionRequest>("request");
    return Json(lifecycle(s).test(request, args.optional<std::string>("testId")));
  });
  add_async(table, "connections_test_config", [](const CommandArgs& args, Services& s) {
    // The form arrives under "data" here, but under "request" in connections_test. The optional
    // connectionId goes along with it, so that the service can tell which saved connection the
    // form belongs to, if there is one.
    const auto request = args.required<TestConnectionRequest>("data");
    return Json(lifecycle(s).test_with_stored_secrets(request, args.optional<std::string>("testId"),
                                                      args.optional<std::string>("connectionId")));
  });
  add_async(table, "connections_cancel_test", [](const CommandArgs& args, Services& s) {
    // The testId is optional when a test starts but required here, so a caller that may want to
    // cancel has to choose the id itself and pass it with the test.
    lifecycle(s).cancel_test(args.required<std::string>("testId"));
    return Json(nullptr);
  });
  add_async(table, "ssh_host_key_respond", [](const CommandArgs& args, Services& s) {
    const auto request_id = args.required<std::string>("requestId");
    // The requestId names the host key question being answered, and the boolean carries the
    // answer; both are required, so there is no default decision.
    lifecycle(s).respond_host_key(request_id, args.required<bool>("trusted"));
    return Json(nullptr);
  });
}

void register_databases_and_activation(CommandTable& table) {
  add_async(table, "connections_current_database", [](const CommandArgs& args, Services& s) {
    return optional_text(lifecycle(s).current_database(args.required<std::string>("connectionId")));
  });
  add_async(table, "connections_switch_database", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("connectionId");
    lifecycle(s).switch_database(id, args.required<std::string>("databaseName"));
    return Json(nullptr);
  });
  add_async(table, "connections_activate", [](const CommandArgs& args, Services& s) {
    lifecycle(s).activate(args.required<std::string>("id"));
    return Json(nullptr);
  });
  add_async(table, "connections_deactivate", [](const CommandArgs& args, Services& s) {
    lifecycle(s).deactivate(args.required<std::string>("id"));
    return Json(nullptr);
  });
}

void register_runtime_queries(CommandTable& table) {
  add_async(table, "connections_is_healthy", [](const CommandArgs& args, Services& s) {
    return Json(lifecycle(s).is_healthy(args.required<std::string>("connectionId")));
  });
  add_async(table, "connections_runtime_state", [](const CommandArgs& args, Services& s) {
    // The state travels as its name rather than as the enum's number, so reordering the enum does
    // not change the answer.
    return Json(
        connection_state_name(lifecycle(s).runtime_state(args.required<std::string>("connectionId"))));
  });
  add_async(table, "connections_runtime_info", [](const CommandArgs& args, Services& s) {
    const auto info = lifecycle(s).runtime_info(args.required<std::string>("connectionId"));
    return info ? connection_runtime_info_to_json(*info) : Json(nullptr);
  });
  add_async(table, "connections_list_runtime_info", [](const CommandArgs&, Services& s) {
    // Starting from an object matters when there are no entries: the answer is then {} and not
    // null, which a default-constructed Json would give. Keys are connection ids.
    Json all = Json::object();
    for (const auto& [id, info] : lifecycle(s).list_runtime_info())
      all[id] = connection_runtime_info_to_json(info);
    return all;
  });
  add_async(table, "connections_server_version", [](const CommandArgs& args, Services& s) {
    // The connection service gets the means to run a statement as a callback. The lambda holds its
    // own copy of the database pointer, so it does not depend on the Services reference.
    auto run_statement = [database = s.database](const std::string& connection_id, const std::string& sql) {
      return database->execute_with_open_table_timing(connection_id, sql, ExecuteOptions{});
    };
    return optional_text(
        lifecycle(s).server_version(args.required<std::string>("connectionId"), run_statement));
  });
}

}  // namespace

// The four groups can be registered in any order, but their names must be unique across the whole
// table, since a second registration of a name aborts the process.
void register_connection_lifecycle_commands(CommandTable& table) {
  register_open_and_close(table);
  register_tests(table);
  register_databases_and_activation(table);
  register_runtime_queries(table);
}

}  // namespace quillmere::api
