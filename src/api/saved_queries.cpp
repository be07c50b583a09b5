/*
 * Maps the saved-query and folder commands onto the query service. A handler reads its arguments
 * by key, makes one service call and converts the returned record or list; commands that move,
 * toggle or delete answer null. A single record that is not there is answered as null too, so the
 * front end must tell the two meanings apart by the command it sent.
 */
#include "api/saved_queries.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/queries/query_service.h"
#include "services/services.h"

namespace quillmere::api {

namespace {

// The writer is a template parameter so that queries and folders can share this. It is called only
// when there is a record, so a writer need not handle absence.
template <typename Record, typename Write>
Json optional_json(const std::optional<Record>& record, Write write) {
  return record ? write(*record) : Json(nullptr);
}

}  // namespace

void register_saved_query_commands(CommandTable& table) {
  add_async(table, "queries_list", [](const CommandArgs&, services::Services& services) {
    return saved_query_list_to_json(services.queries->list());
  });
  add_async(table, "queries_list_by_connection", [](const CommandArgs& args, services::Services& services) {
    return saved_query_list_to_json(
        services.queries->list_by_connection(args.required<std::string>("connectionId")));
  });
  add_async(table, "queries_get", [](const CommandArgs& args, services::Services& services) {
    return optional_json(services.queries->get(args.required<std::string>("id")), saved_query_to_json);
  });
  add_async(table, "queries_get_tree", [](const CommandArgs& args, services::Services& services) {
    // The connection is optional here, unlike in queries_list_by_connection; when absent, the
    // service receives an empty optional and not an empty string.
    return query_tree_to_json(services.queries->tree(args.optional<std::string>("connectionId")));
  });
  add_async(table, "queries_create", [](const CommandArgs& args, services::Services& services) {
    // The reply is built from the record the service returns, not from the form data that was
    // sent.
    return saved_query_to_json(services.queries->create(args.required<QueryFormData>("data")));
  });
  add_async(table, "queries_update", [](const CommandArgs& args, services::Services& services) {
    // The id is read into a local first because C++ does not fix the order in which call arguments
    // are evaluated. This way a request lacking both keys is always refused for its id.
    const auto id = args.required<std::string>("id");
    return saved_query_to_json(services.queries->update(id, args.required<QueryUpdateData>("data")));
  });
  add_async(table, "queries_list_recent", [](const CommandArgs& args, services::Services& services) {
    // A missing limit becomes 10, while a limit of 0 is passed on as 0. The number is read as
    // unsigned from the start, so the wrapping of negative limits in the history commands has no
    // counterpart here.
    return saved_query_list_to_json(
        services.queries->list_recent(args.optional<std::uint64_t>("limit").value_or(10)));
  });
  add_async(table, "queries_list_favorites", [](const CommandArgs&, services::Services& services) {
    return saved_query_list_to_json(services.queries->list_favorites());
  });
  add_async(table, "queries_list_by_folder", [](const CommandArgs& args, services::Services& services) {
    return saved_query_list_to_json(services.queries->list_by_folder(args.required<std::string>("folderId")));
  });
  add_async(table, "queries_search", [](const CommandArgs& args, services::Services& services) {
    // The term is read ahead of the call for the same reason as the id in queries_update: the
    // required argument is checked before the optional one.
    const auto term = args.required<std::string>("searchTerm");
    return saved_query_list_to_json(
        services.queries->search(term, args.optional<std::string>("connectionId")));
  });
  add_async(table, "queries_toggle_favorite", [](const CommandArgs& args, services::Services& services) {
    // The reply does not carry the new state, so a caller that shows the flag has to track it or
    // read the query again.
    services.queries->toggle_favorite(args.required<std::string>("id"));
    return Json(nullptr);
  });
  add_async(table, "queries_move", [](const CommandArgs& args, services::Services& services) {
    // The key is "queryId" here, while update, duplicate and delete use "id"; the front end must
    // send the matching name.
    const auto id = args.required<std::string>("queryId");
    // A move without "targetFolderId" is accepted, and the absent target reaches the service as an
    // empty optional.
    services.queries->move_query(id, args.optional<std::string>("targetFolderId"));
    return Json(nullptr);
  });
  add_async(table, "queries_duplicate", [](const CommandArgs& args, services::Services& services) {
    const auto id = args.required<std::string>("id");
    const auto new_name = args.optional<std::string>("newName");
    // Neither a new name nor a target folder is made up here; when they are absent, the service
    // gets empty optionals and returns the finished copy for the reply.
    return saved_query_to_json(
        services.queries->duplicate(id, new_name, args.optional<std::string>("targetFolderId")));
  });
  add_async(table, "queries_delete", [](const CommandArgs& args, services::Services& services) {
    // Unlike history_delete, this handler looks at no result, so it raises no error of its own
    // when nothing was removed.
    services.queries->remove(args.required<std::string>("id"));
    return Json(nullptr);
  });
}

// The folder commands use the same service as the query commands but are registered apart, so both
// functions must be called for the front end to have the whole tree. The names differ throughout,
// so neither set replaces the other.
void register_query_folder_commands(CommandTable& table) {
  add_async(table, "queries_folders_create", [](const CommandArgs& args, services::Services& services) {
    return query_folder_to_json(services.queries->create_folder(args.required<QueryFolderFormData>("data")));
  });
  add_async(table, "queries_folders_get", [](const CommandArgs& args, services::Services& services) {
    return optional_json(services.queries->get_folder(args.required<std::string>("id")),
                         query_folder_to_json);
  });
  add_async(table, "queries_folders_list", [](const CommandArgs&, services::Services& services) {
    return query_folder_list_to_json(services.queries->list_folders());
  });
  add_async(table, "queries_folders_update", [](const CommandArgs& args, services::Services& services) {
    const auto id = args.required<std::string>("id");
    return query_folder_to_json(
        services.queries->update_folder(id, args.required<QueryFolderUpdateData>("data")));
  });
  add_async(table, "queries_folders_move", [](const CommandArgs& args, services::Services& services) {
    const auto id = args.required<std::string>("folderId");
    // As with queries, the absence of a target is passed on as an empty optional. The keys are
    // "folderId" and "targetParentId", not "id".
    services.queries->move_folder(id, args.optional<std::string>("targetParentId"));
    return Json(nullptr);
  });
  add_async(table, "queries_folders_toggle_expanded",
            [](const CommandArgs& args, services::Services& services) {
              const auto id = args.required<std::string>("id");
              // Despite the command's name, the caller states the wanted value: "expanded" is
              // required, so sending the same request twice asks for the same state both times.
              // The favourite command, in contrast, sends no state.
              services.queries->toggle_folder_expanded(id, args.required<bool>("expanded"));
              return Json(nullptr);
            });
  add_async(table, "queries_folders_delete", [](const CommandArgs& args, services::Services& services) {
    services.queries->delete_folder(args.required<std::string>("id"));
    return Json(nullptr);
  });
}

}  // namespace quillmere::api
