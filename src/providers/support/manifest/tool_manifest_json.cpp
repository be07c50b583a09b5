/*
 * Maps the manifest's JSON onto its structs through reader specialisations, so parsing only has to
 * start the typed reader at the root; the nested tools map ends in ToolRelease records.
 */
#include "providers/support/manifest/tool_manifest.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {

template <>
struct JsonEnumNames<ArchiveFormat> {
  // Listed in the order of ArchiveFormat's enumerators, Zip then Tgz; keep the two in step.
  static constexpr std::string_view names[] = {"zip", "tgz"};
};

template <>
struct JsonReader<ToolRelease> {
  static ToolRelease read(const Json& node) {
    using R = ToolRelease;
    // All five members are required, so a release without "binaries" is refused, not read as one
    // with an empty list.
    static constexpr auto reader =
        record_reader<R>("ToolRelease", required_field<&R::url>("url"), required_field<&R::sha256>("sha256"),
                         required_field<&R::size_mb>("sizeMb"), required_field<&R::format>("format"),
                         required_field<&R::binaries>("binaries"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<ToolManifest> {
  static ToolManifest read(const Json& node) {
    using M = ToolManifest;
    static constexpr auto reader =
        record_reader<M>("ToolManifest", required_field<&M::schema_version>("schemaVersion"),
                         required_field<&M::tools>("tools"));
    return reader.read(node);
  }
};

ToolManifest parse_tool_manifest(std::string_view text) { return read_json_text<ToolManifest>(text); }

}  // namespace quillmere
