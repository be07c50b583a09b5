/*
 * Turns a database type into a connected provider and answers which native client library that
 * type needs. Each query has a form that takes a registry and a short form that passes the
 * built-in one. Creation first asks for the driver requirement, then searches for the library, and
 * only then constructs the provider and connects it, so a missing driver is reported before any
 * connection attempt. The found directory travels to the provider inside its build record.
 */
#include "providers/database/factory.h"

#include <algorithm>
#include <utility>

#include "support/error/app_error.h"

namespace quillmere {

ProviderConnectionConfig default_provider_connection_config() { return ProviderConnectionConfig{}; }

bool is_provider_supported(const ProviderRegistry& registry, DatabaseType type) {
  return registry.find(type) != nullptr;
}

bool is_provider_supported(DatabaseType type) {
  return is_provider_supported(builtin_provider_registry(), type);
}

std::optional<DriverRequirement> driver_requirement_for_type(const ProviderRegistry& registry,
                                                             DatabaseType type) {
  const ProviderRegistration* registration = registry.find(type);
  if (registration == nullptr) return std::nullopt;
  ProviderBuild build;
  build.database_type = type;
  // The provider built here is a temporary: it lives until the end of this statement, long enough
  // for its answer to be returned.
  return registration->construct(std::move(build))->client_library_location();
}

std::optional<DriverRequirement> driver_requirement_for_type(DatabaseType type) {
  return driver_requirement_for_type(builtin_provider_registry(), type);
}

std::optional<DriverRequirement> driver_requirement_for_version(const ProviderRegistry& registry,
                                                                DatabaseType type, std::uint32_t major) {
  const ProviderRegistration* registration = registry.find(type);
  // Without a describe_driver callback the major is ignored, and an unregistered type ends as none
  // through the same call.
  if (registration == nullptr || !registration->describe_driver) {
    return driver_requirement_for_type(registry, type);
  }
  const auto& majors = registration->driver_majors;
  if (std::find(majors.begin(), majors.end(), major) == majors.end()) return std::nullopt;
  return registration->describe_driver(major);
}

std::optional<DriverRequirement> driver_requirement_for_version(DatabaseType type, std::uint32_t major) {
  return driver_requirement_for_version(builtin_provider_registry(), type, major);
}

ProviderHandle create_provider(const ProviderRegistry& registry, ProviderRequest request) {
  // An unregistered type yields no requirement, so it skips the library search and reaches the
  // SCHEMA_011 error below.
  const std::optional<DriverRequirement> requirement =
      request.oracle_client_major
          ? driver_requirement_for_version(registry, request.database_type, *request.oracle_client_major)
          : driver_requirement_for_type(registry, request.database_type);
  std::optional<std::string> driver_dir;
  if (requirement) {
    // Must run before driver_root is moved into the build record. Finding nothing is not an error
    // here: driver_dir just stays empty.
    if (auto location = check_driver_library(request.driver_root, *requirement, request.oracle_client_dir)) {
      driver_dir = std::move(location->dir);
    }
  }

  const ProviderRegistration* registration = registry.find(request.database_type);
  if (registration == nullptr) {
    throw AppError(AppErrorKind::SCHEMA_011, "Database type '" +
                                                 std::string(database_type_name(request.database_type)) +
                                                 "' is not yet supported");
  }

  ProviderConnectionConfig config =
      request.config ? std::move(*request.config) : default_provider_connection_config();
  // The build record gets a copy of config, because the connect call below still needs the
  // original.
  ProviderBuild build{request.database_type,          config,
                      std::move(request.driver_root), std::move(driver_dir),
                      request.oracle_client_major,    request.oracle_allow_legacy_auth};
  std::unique_ptr<DatabaseProvider> provider = registration->construct(std::move(build));
  provider->connect_with_config(request.connection_string, std::move(config));
  // Wrapped only once connected; if the connect throws, the unique_ptr destroys the provider.
  return std::make_shared<LockedProvider>(std::move(provider));
}

ProviderHandle create_provider(ProviderRequest request) {
  return create_provider(builtin_provider_registry(), std::move(request));
}

}  // namespace quillmere
