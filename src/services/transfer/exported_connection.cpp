/*
 * Converts a single connection to and from its JSON element in an export payload. The member names
 * in the reader and the writer must match, because what one export writes is what a later import
 * reads. Group and tag ids pass through untranslated.
 */
#include "services/transfer/exported_connection.h"

#include <nlohmann/json.hpp>

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_enums.h"
#include "support/json/json_writer.h"
#include "support/json/record_reader.h"

namespace quillmere {

template <>
struct JsonReader<ExportedConnection> {
  static ExportedConnection read(const Json& node) {
    using C = ExportedConnection;
    // "favorite" has its own reader because its field is a plain bool: going through an optional
    // turns a null into false.
    static constexpr auto reader = record_reader<C>(
        "ExportedConnectionWire", optional_field<&C::name>("name"), optional_field<&C::type>("type"),
        optional_field<&C::config>("config"), optional_field<&C::group_id>("groupId"),
        optional_field<&C::tags>("tags"), optional_field<&C::color>("color"),
        optional_field<&C::icon>("icon"),
        RecordField<C>{
            "favorite", FieldRule::Defaulted,
            [](C& c, const Json& v) { c.favorite = read_json<std::optional<bool>>(v).value_or(false); }},
        optional_field<&C::notes>("notes"));
    return reader.read(node);
  }
};

Json exported_connection_to_value(const Connection& connection) {
  Json out = Json::object();
  out["name"] = connection.name;
  out["type"] = std::string(database_type_name(connection.type));
  out["config"] = connection_config_to_value(connection.config);
  put_optional(out, "groupId", connection.group_id);
  put_optional(out, "tags", connection.tags);
  put_optional(out, "color", connection.color);
  put_optional(out, "icon", connection.icon);
  out["favorite"] = connection.favorite;
  put_optional(out, "notes", connection.notes);
  return out;
}

// Only a JsonReadError becomes an empty result, which lets the caller skip one bad element and go
// on; other exceptions pass through.
std::optional<ExportedConnection> read_exported_connection(const Json& element) {
  try {
    return read_json<ExportedConnection>(element);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

}  // namespace quillmere
