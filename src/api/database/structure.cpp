#include "api/database/structure.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/database/connection_database_type.h"
#include "services/database/structure_capabilities.h"
#include "services/services.h"

namespace quillmere::api {

using services::Services;

void register_structure_commands(CommandTable& table) {
  // Answered from the stored kind alone: no live connection is opened or used.
  add_async(table, "structures_get_capabilities", [](const CommandArgs& args, Services& s) {
    const DatabaseType type =
        connection_database_type(*s.connections, args.required<std::string>("connectionId"));
    return structure_capabilities_to_value(structure_capabilities_for_kind(type));
  });
}

}  // namespace quillmere::api
