#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere {

class ConnectionService;
class TagService;

// Which part of the catalogue an export carries.
struct ExportScope {
  enum class Kind : std::uint8_t {
    All,         // every connection and every group
    Group,       // the group `id`, every group below it and their connections
    Connection,  // the connection `id` and the chain of groups from its group to the root
  };
  Kind kind = Kind::All;
  std::string id;
};

// The envelope text of the scope's connections (secrets in the clear inside the sealed payload), its
// groups and the tags those connections use, sealed under `password`. Reads the catalogue and
// changes nothing. Throws AppError: VALID_001 for an empty password (before anything is read), the
// loads' and the strict unsealing's errors, ENC_001 from sealing. An id that names nothing gives
// an envelope with empty lists.
std::string export_encrypted(ConnectionService& connections, TagService& tags, std::string_view password,
                             const ExportScope& scope);

}  // namespace quillmere
