/*
 * Turns three front-end commands into calls on the driver service and shapes the answers as JSON.
 * Download and status share one reply builder, so the front end reads the same kind of object
 * after either, while cancel answers null. The variant stays optional all the way to the service.
 */
#include "api/driver.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "domain/connections/connection_enums.h"
#include "services/driver/driver_service.h"
#include "services/services.h"

namespace quillmere::api {
namespace {

using services::Services;

// These strings are part of the reply. The return after the switch covers a value outside the
// enumerators, and leaving out a default lets the compiler warn about an enumerator without a
// case.
std::string_view source_name(DriverSource source) {
  switch (source) {
    case DriverSource::Managed:
      return "managedSlot";
    case DriverSource::User:
      return "userSupplied";
    case DriverSource::Environment:
      return "environment";
  }
  return "managedSlot";
}

Json status_to_value(const DriverStatus& status) {
  Json out = Json::object();
  out["required"] = status.required;
  out["present"] = status.present;
  // Without a location, "source" and "dir" are left out instead of being null, so a reader must
  // test for the keys.
  if (status.location) {
    out["source"] = source_name(status.location->source);
    out["dir"] = status.location->dir;
  }
  out["distributable"] = status.distributable;
  return out;
}

DriverService& drivers(Services& services) { return *services.drivers; }

}  // namespace

void register_driver_commands(CommandTable& table) {
  add_async(table, "download_driver", [](const CommandArgs& args, Services& s) {
    return status_to_value(drivers(s).download(args.required<DatabaseType>("databaseType"),
                                               args.optional<std::uint32_t>("variant")));
  });
  add_async(table, "driver_status", [](const CommandArgs& args, Services& s) {
    return status_to_value(drivers(s).status(args.required<DatabaseType>("databaseType"),
                                             args.optional<std::uint32_t>("variant"),
                                             args.optional<std::string>("driverDir")));
  });
  add_async(table, "cancel_driver_download", [](const CommandArgs& args, Services& s) {
    drivers(s).cancel(args.required<DatabaseType>("databaseType"), args.optional<std::uint32_t>("variant"));
    return Json(nullptr);
  });
}

}  // namespace quillmere::api
