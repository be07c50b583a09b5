#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// One tag of a connection export, with its id in the exporting catalogue.
struct ExportedTag {
  std::string id;
  std::string label;
  std::string color;
};

// One connection group of a connection export; ids are those of the exporting catalogue.
struct ExportedGroup {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> parent_id;  // none for a root group
  std::int32_t order = 0;
};

// The plaintext inside a connection export envelope. The connections stay generic JSON values: the
// import reads each on its own, so one bad element does not spoil the rest. Users of this record
// need the full JSON header (it holds JSON values).
struct ImportPayload {
  std::vector<ExportedTag> tags;
  std::vector<ExportedGroup> groups;
  std::vector<Json> connections;
};

// The compact JSON text, members "tags", "groups", "connections".
std::string write_import_payload(const ImportPayload& payload);

// Reads the payload text: "tags" and "groups" may be absent (empty), "connections" is required;
// unknown members are ignored, a repeated member is refused except inside an element of
// "connections", where the later value counts, and text after the object is refused. Throws
// JsonReadError.
ImportPayload read_import_payload(std::string_view text);

}  // namespace quillmere
