/*
 * Serves the stored catalogue of connections and groups to the front end. Handlers read named
 * arguments, call the connection service and convert the result to JSON. Reads of connections use
 * the service's redacted variants, while edits get a full connection back and pass it through a
 * local helper that redacts it before conversion. Deleting also involves the backup service, and
 * the sample database command works without any services.
 */
#include "api/connections.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "api/command.h"
#include "domain/connections/connection_forms_json.h"
#include "domain/connections/connection_json.h"
#include "domain/connections/connection_redaction.h"
#include "host/data_dir.h"
#include "services/backup_restore/backup_restore_service.h"
#include "services/connections/connection_service.h"
#include "services/connections/sample_database.h"
#include "services/services.h"
#include "support/error/app_error.h"

namespace quillmere::api {

namespace {

using services::Services;

ConnectionService& catalogue(Services& services) { return *services.connections; }

// Takes the connection by value, so redaction changes this copy and not the caller's object. It
// has to come before the conversion, because connection_to_value is given whatever the fields then
// hold.
Json redacted(Connection connection) {
  redact_connection(connection);
  return connection_to_value(connection);
}

// Does no redaction itself: pass it only a connection that is already redacted, as connections_get
// does. An unknown connection becomes null instead of an error.
Json optional_connection(const std::optional<Connection>& connection) {
  return connection ? connection_to_value(*connection) : Json(nullptr);
}

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  // A strict dump throws on bytes that are not UTF-8, so the replace handler is used and the
  // result is parsed back to drop the quotes and escapes. For example a file name made of "a", the
  // byte 0xFF and "b" comes out as "a", U+FFFD, "b".
  const std::string replaced = Json(path.string()).dump(-1, ' ', false, Json::error_handler_t::replace);
  return Json::parse(replaced).get<std::string>();
}

void register_reads(CommandTable& table) {
  add_async(table, "connections_list", [](const CommandArgs&, Services& s) {
    return connections_to_value(catalogue(s).list_redacted());
  });
  add_async(table, "connections_list_favorites", [](const CommandArgs&, Services& s) {
    auto all = catalogue(s).list_redacted();
    // Favorites are filtered here from the full redacted list, so they keep the order of
    // connections_list.
    std::erase_if(all, [](const Connection& c) { return !c.favorite; });
    return connections_to_value(all);
  });
  add_async(table, "connections_list_ungrouped", [](const CommandArgs&, Services& s) {
    return connections_to_value(catalogue(s).list_ungrouped_redacted());
  });
  add_async(table, "connections_list_by_group", [](const CommandArgs& args, Services& s) {
    return connections_to_value(catalogue(s).list_by_group_redacted(args.required<std::string>("groupId")));
  });
  add_async(table, "connections_get", [](const CommandArgs& args, Services& s) {
    return optional_connection(catalogue(s).get_redacted(args.required<std::string>("id")));
  });
  add_async(table, "connections_get_tree", [](const CommandArgs&, Services& s) {
    const ConnectionTree tree = catalogue(s).get_tree_redacted();
    // Connections outside any group get a key of their own, next to the groups.
    Json out = Json::object();
    out["groups"] = connection_groups_to_value(tree.groups);
    out["ungroupedConnections"] = connections_to_value(tree.ungrouped_connections);
    return out;
  });
}

void register_groups(CommandTable& table) {
  add_async(table, "connections_groups_create", [](const CommandArgs& args, Services& s) {
    return connection_group_to_value(catalogue(s).create_group(args.required<GroupFormData>("data")));
  });
  add_async(table, "connections_groups_update", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("id");
    return connection_group_to_value(catalogue(s).update_group(id, args.required<GroupFormData>("data")));
  });
  add_async(table, "connections_groups_list", [](const CommandArgs&, Services& s) {
    return connection_groups_to_value(catalogue(s).list_groups());
  });
  add_async(table, "connections_groups_get", [](const CommandArgs& args, Services& s) {
    auto group = catalogue(s).get_group(args.required<std::string>("id"));
    // Returns before the group is dereferenced; an id without a group is answered with null.
    if (!group) return Json(nullptr);
    // get_group has no redacted variant in use here, so the connections inside the group are
    // redacted in place before the group is converted.
    redact_connections(group->connections);
    return connection_group_to_value(*group);
  });
  add_async(table, "connections_groups_toggle_expanded", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("id");
    // Despite the command's name, the caller sends the wanted state, so repeating the same request
    // does not flip the group back.
    catalogue(s).set_group_expanded(id, args.required<bool>("expanded"));
    return Json(nullptr);
  });
  add_async(table, "connections_groups_move", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("groupId");
    // An absent parent or index is handed on as an empty optional; the service decides what that
    // means, and no default such as index 0 is filled in here.
    catalogue(s).move_group(id, args.optional<std::string>("targetParentId"),
                            args.optional<std::int32_t>("targetIndex"));
    return Json(nullptr);
  });
  add_async(table, "connections_groups_delete", [](const CommandArgs& args, Services& s) {
    catalogue(s).delete_group(args.required<std::string>("id"));
    return Json(nullptr);
  });
}

void register_edits(CommandTable& table) {
  add_async(table, "connections_create", [](const CommandArgs& args, Services& s) {
    // The service hands back the saved connection, so the caller gets the stored form of what it
    // sent, redacted.
    return redacted(catalogue(s).create(args.required<ConnectionFormData>("data")));
  });
  add_async(table, "connections_update", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("id");
    return redacted(catalogue(s).update(id, args.required<ConnectionFormData>("data")));
  });
  add_async(table, "connections_patch", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("id");
    // Differs from connections_update in the type it reads: a patch form instead of the complete
    // connection form. Both take the id separately from the data.
    return redacted(catalogue(s).patch(id, args.required<ConnectionPatchData>("data")));
  });
  add_async(table, "connections_toggle_favorite", [](const CommandArgs& args, Services& s) {
    // Only the id is sent and null is returned, so the caller does not learn the new value from
    // this answer.
    catalogue(s).toggle_favorite(args.required<std::string>("id"));
    return Json(nullptr);
  });
  add_async(table, "connections_duplicate", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("id");
    // Both the new name and the target group may be left out; the service then receives empty
    // optionals.
    return redacted(catalogue(s).duplicate(id, args.optional<std::string>("newName"),
                                           args.optional<std::string>("targetGroupId")));
  });
}

void register_placement(CommandTable& table) {
  add_async(table, "connections_move_to_group", [](const CommandArgs& args, Services& s) {
    const auto id = args.required<std::string>("connectionId");
    catalogue(s).move_to_group(id, args.optional<std::string>("targetGroupId"),
                               args.optional<std::int32_t>("position"));
    return Json(nullptr);
  });
  add_async(table, "connections_url", [](const CommandArgs& args, Services& s) {
    return Json(catalogue(s).url(args.required<std::string>("id")));
  });
  add_async(table, "connections_delete", [](const CommandArgs& args, Services& s) {
    // Backup jobs are cancelled before the connection is removed, while its record still exists.
    // If cancelling throws, the removal does not happen. The backup service may be null, in which
    // case this step is skipped.
    if (s.backups) s.backups->cancel_connection_jobs(args.required<std::string>("id"));
    catalogue(s).remove(args.required<std::string>("id"));
    return Json(nullptr);
  });
  // Registered as stateless because the handler needs only the data directory, not the services.
  add_stateless(table, "connections_ensure_sample_db", CommandMode::Async, [](const CommandArgs&) {
    std::filesystem::path data_dir;
    try {
      // Only the directory lookup is inside the try, so SYS_001 with this text means the directory
      // could not be found. Errors from creating the sample database pass through unchanged.
      data_dir = host::app_data_dir();
    } catch (const std::exception& e) {
      throw AppError(AppErrorKind::SYS_001, std::string("Could not resolve app data dir: ") + e.what());
    }
    return Json(path_text(ensure_sample_database(data_dir)));
  });
}

}  // namespace

void register_connection_commands(CommandTable& table) {
  register_reads(table);
  register_groups(table);
  register_edits(table);
  register_placement(table);
}

}  // namespace quillmere::api
