#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/database/database_provider.h"
#include "domain/database/database_type.h"
#include "domain/database/driver_requirement.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/provider_handle.h"
#include "providers/database/driver_library.h"
#include "providers/database/provider_registry.h"
#include "support/crypto/secret_text.h"

namespace quillmere {

// What the pool asks the factory for: one connected provider. Consumed by the call.
struct ProviderRequest {
  // The application data directory.
  std::string driver_root;
  DatabaseType database_type = DatabaseType::Postgresql;
  std::string connection_string;
  // Absent: the default settings.
  std::optional<ProviderConnectionConfig> config;
  // The three Oracle fields are filled for Oracle connections only.
  std::optional<std::string> oracle_client_dir;
  std::optional<std::uint32_t> oracle_client_major;
  bool oracle_allow_legacy_auth = false;

  // The connection string may hold the password.
  ~ProviderRequest() { wipe_text(connection_string); }
};

// Builds the kind's provider and connects it. Blocks for the connect; call it from a task pool
// thread, at most once at a time per connection (the pool sees to that). Answers the connected
// provider in a new handle. Throws DRIVER_001 when the user's
// driver directory lacks the native library, SCHEMA_011 "Database type '<name>' is not yet
// supported" for a kind without a provider (nothing is built), and the provider's own connect
// error unchanged (the object is dropped).
ProviderHandle create_provider(ProviderRequest request);
ProviderHandle create_provider(const ProviderRegistry& registry, ProviderRequest request);

// The kind has a provider.
bool is_provider_supported(DatabaseType type);
bool is_provider_supported(const ProviderRegistry& registry, DatabaseType type);

ProviderConnectionConfig default_provider_connection_config();

// The native library the kind's provider needs, asked of a throw-away unconnected provider;
// none for kinds without a provider.
std::optional<DriverRequirement> driver_requirement_for_type(DatabaseType type);
std::optional<DriverRequirement> driver_requirement_for_type(const ProviderRegistry& registry,
                                                             DatabaseType type);

// The requirement for one major version of the kind's library: none for a major the kind does
// not know; kinds with a single library answer driver_requirement_for_type.
std::optional<DriverRequirement> driver_requirement_for_version(DatabaseType type, std::uint32_t major);
std::optional<DriverRequirement> driver_requirement_for_version(const ProviderRegistry& registry,
                                                                DatabaseType type, std::uint32_t major);

}  // namespace quillmere
