/*
 * Serves the connection tag commands through the tag service. Create and update take their input
 * as one "data" object, which the JsonReader specialization below decodes into form data before
 * the service sees it. Stored tags travel the other way through a single converter, so list, get,
 * create and update describe a tag alike.
 */
#include "api/tags.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/services.h"
#include "services/tags/tag_service.h"
#include "support/json/json_writer.h"
#include "support/json/record_reader.h"

namespace quillmere {

// Must be declared ahead of the handlers that read this type, and in the namespace of the primary
// template, which is why the api namespace opens only after it.
template <>
struct JsonReader<ConnectionTagFormData> {
  static ConnectionTagFormData read(const Json& node) {
    using F = ConnectionTagFormData;
    static constexpr auto reader = record_reader<F>(
        "ConnectionTagFormData", required_field<&F::label>("label"), required_field<&F::color>("color"));
    return reader.read(node);
  }
};

namespace api {

namespace {

using services::Services;

Json tag_to_value(const ConnectionTag& tag) {
  Json out = Json::object();
  out["id"] = tag.id;
  out["label"] = tag.label;
  out["color"] = tag.color;
  // The time keys are camelCase here, unlike "created_at" in the session and filter answers.
  out["createdAt"] = utc_datetime_to_rfc3339(tag.created_at);
  out["updatedAt"] = utc_datetime_to_rfc3339(tag.updated_at);
  return out;
}

TagService& tags(Services& services) { return *services.tags; }

}  // namespace

void register_tag_commands(CommandTable& table) {
  add_async(table, "connections_tags_list",
            [](const CommandArgs&, Services& s) { return json_array_of(tags(s).list(), tag_to_value); });
  add_async(table, "connections_tags_get", [](const CommandArgs& args, Services& s) {
    const auto tag = tags(s).get(args.required<std::string>("id"));
    return tag ? tag_to_value(*tag) : Json(nullptr);
  });
  add_async(table, "connections_tags_create", [](const CommandArgs& args, Services& s) {
    return tag_to_value(tags(s).create(args.required<ConnectionTagFormData>("data")));
  });
  add_async(table, "connections_tags_update", [](const CommandArgs& args, Services& s) {
    // The id is read before the form data, outside the call, to keep that order fixed.
    const auto id = args.required<std::string>("id");
    return tag_to_value(tags(s).update(id, args.required<ConnectionTagFormData>("data")));
  });
  add_async(table, "connections_tags_delete", [](const CommandArgs& args, Services& s) {
    tags(s).remove(args.required<std::string>("id"));
    return Json(nullptr);
  });
}

}  // namespace api
}  // namespace quillmere
