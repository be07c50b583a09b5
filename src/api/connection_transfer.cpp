/*
 * Exports connections to an encrypted envelope and imports them from one, each under a password
 * given by the caller. The handlers read the arguments, put a wipe guard on the password string
 * and pass the connection and tag services to the transfer functions. An export scope is decoded
 * from tagged JSON by the reader specialised here, which args.required picks up through the type.
 * An import answers with counts and warnings.
 */
#include "api/connection_transfer.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/services.h"
#include "services/transfer/connection_export.h"
#include "services/transfer/connection_import.h"
#include "support/crypto/bytes.h"
#include "support/json/json_read_error.h"

namespace quillmere {

// {"type": "all"}, {"type": "group", "groupId": ...} or {"type": "connection", "connectionId": ...};
// other members are ignored.
template <>
struct JsonReader<ExportScope> {
  static ExportScope read(const Json& node) {
    static constexpr std::string_view kinds[] = {"all", "group", "connection"};
    if (!json_is_object(node)) throw_invalid_type(node, "internally tagged enum ExportScope");
    const Json* type = json_find_member(node, "type");
    if (!type) throw_missing_field(node, "type");
    ExportScope scope;
    // The position in kinds is cast straight to the enum, so the array must list the names in the
    // enum's order. For example "group" is found at index 1 and becomes the enumerator with value
    // 1.
    scope.kind = static_cast<ExportScope::Kind>(enum_index_from_name(read_json<std::string>(*type), kinds));
    const char* id_key = scope.kind == ExportScope::Kind::Group        ? "groupId"
                         : scope.kind == ExportScope::Kind::Connection ? "connectionId"
                                                                       : nullptr;
    // The whole scope, "all", has no id key, so scope.id keeps its default. The other two need
    // theirs: {"type": "group"} alone fails with "groupId" as the missing field.
    if (id_key) {
      const Json* id = json_find_member(node, id_key);
      if (!id) throw_missing_field(node, id_key);
      scope.id = read_json<std::string>(*id);
    }
    return scope;
  }
};

namespace api {

namespace {

using services::Services;

Json import_result_to_value(const ImportResult& r) {
  Json out = Json::object();
  out["connectionsImported"] = r.connections_imported;
  out["connectionsSkipped"] = r.connections_skipped;
  out["connectionsOverwritten"] = r.connections_overwritten;
  out["groupsCreated"] = r.groups_created;
  out["tagsImported"] = r.tags_imported;
  out["warnings"] = r.warnings;
  return out;
}

}  // namespace

void register_connection_transfer_commands(CommandTable& table) {
  add_async(table, "connections_export", [](const CommandArgs& args, Services& s) {
    std::string password = args.required<std::string>("password");
    // Declared after the string, so it is destroyed first, while the string still exists. Being a
    // guard object, it also runs when reading the scope or the export itself throws. The password
    // is non-const for its sake.
    const WipeOnExit wipe_password(password);
    const auto scope = args.required<ExportScope>("scope");
    return Json(export_encrypted(*s.connections, *s.tags, password, scope));
  });
  add_async(table, "connections_import", [](const CommandArgs& args, Services& s) {
    const auto envelope = args.required<std::string>("envelopeJson");
    std::string password = args.required<std::string>("password");
    // Placed directly after the password is read, so that a failure on the strategy argument below
    // is covered as well.
    const WipeOnExit wipe_password(password);
    const auto strategy = args.required<ConflictStrategy>("strategy");
    return import_result_to_value(import_encrypted(*s.connections, *s.tags, envelope, password, strategy));
  });
}

}  // namespace api
}  // namespace quillmere
