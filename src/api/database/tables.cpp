#include "api/database/tables.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/services.h"
#include "support/error/app_error.h"

namespace quillmere::api {

using services::Services;

void register_table_commands(CommandTable& table) {
  // No engine supplies table statistics; the arguments are still required.
  add_async(table, "tables_get_statistics", [](const CommandArgs& args, Services&) -> Json {
    args.required<std::string>("connectionId");
    args.required<std::string>("databaseName");
    args.required<std::string>("table");
    throw AppError(AppErrorKind::RES_002, "get_table_statistics not yet implemented");
  });
}

}  // namespace quillmere::api
