/*
 * Defines the plaintext JSON inside an export envelope, both writing and reading it. Tags and
 * groups are converted to typed records, while connections pass through as raw JSON values to be
 * interpreted one by one later. Writer and readers share member names, so a rename on one side has
 * to be made on the other.
 */
#include "services/transfer/import_payload.h"

#include <nlohmann/json.hpp>

#include "support/json/json_writer.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {

template <>
struct JsonReader<ExportedTag> {
  static ExportedTag read(const Json& node) {
    static constexpr auto reader = record_reader<ExportedTag>(
        "ExportedTag", required_field<&ExportedTag::id>("id"), required_field<&ExportedTag::label>("label"),
        required_field<&ExportedTag::color>("color"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<ExportedGroup> {
  static ExportedGroup read(const Json& node) {
    using G = ExportedGroup;
    // Only id, name and order are required. A group without "parentId" is read as a root group.
    static constexpr auto reader =
        record_reader<G>("ExportedGroup", required_field<&G::id>("id"), required_field<&G::name>("name"),
                         optional_field<&G::description>("description"), optional_field<&G::color>("color"),
                         optional_field<&G::icon>("icon"), optional_field<&G::parent_id>("parentId"),
                         required_field<&G::order>("order"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<ImportPayload> {
  static ImportPayload read(const Json& node) {
    using P = ImportPayload;
    // A payload without "connections" is refused, whereas one with an empty list is valid, as an
    // export that matched nothing writes it.
    static constexpr auto reader = record_reader<P>("ImportPayload", defaulted_field<&P::tags>("tags"),
                                                    defaulted_field<&P::groups>("groups"),
                                                    required_field<&P::connections>("connections"));
    return reader.read(node);
  }
};

namespace {

Json tag_to_value(const ExportedTag& tag) {
  Json out = Json::object();
  out["id"] = tag.id;
  out["label"] = tag.label;
  out["color"] = tag.color;
  return out;
}

// Unset optional members are left out of the object, which the reader takes as absent.
Json group_to_value(const ExportedGroup& group) {
  Json out = Json::object();
  out["id"] = group.id;
  out["name"] = group.name;
  put_optional(out, "description", group.description);
  put_optional(out, "color", group.color);
  put_optional(out, "icon", group.icon);
  put_optional(out, "parentId", group.parent_id);
  out["order"] = group.order;
  return out;
}

}  // namespace

std::string write_import_payload(const ImportPayload& payload) {
  Json out = Json::object();
  out["tags"] = json_array_of(payload.tags, tag_to_value);
  out["groups"] = json_array_of(payload.groups, group_to_value);
  // The elements are already JSON, so they are copied in unchanged.
  out["connections"] = json_array_of(payload.connections, [](const Json& c) { return c; });
  return to_compact_json(out);
}

ImportPayload read_import_payload(std::string_view text) {
  // The name given here must stay equal to the payload's member name, since it marks where
  // repeated keys are tolerated.
  return read_json<ImportPayload>(parse_json_text_later_key_wins_in(text, "connections"));
}

}  // namespace quillmere
