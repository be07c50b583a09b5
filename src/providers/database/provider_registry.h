#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/database_provider.h"
#include "domain/database/database_type.h"
#include "domain/database/driver_requirement.h"
#include "domain/database/provider_connection_config.h"

namespace quillmere {

// What an engine's constructor is given. The constructor only allocates: it keeps the settings,
// creates its empty registries and never talks to a server or fails.
struct ProviderBuild {
  // Tells flavours apart where one engine serves several kinds (PostgreSQL, MySQL).
  DatabaseType database_type = DatabaseType::Postgresql;
  ProviderConnectionConfig config;
  // The application data directory; managed drivers live under its "tools".
  std::string driver_root;
  // Where the engine's native client library was found, if it has one and it was found.
  std::optional<std::string> driver_dir;
  std::optional<std::uint32_t> oracle_client_major;
  bool oracle_allow_legacy_auth = false;
};

using ProviderConstructor = std::function<std::unique_ptr<DatabaseProvider>(ProviderBuild)>;
using DriverDescriber = std::function<DriverRequirement(std::uint32_t major)>;

// One database kind's provider.
struct ProviderRegistration {
  DatabaseType type;
  ProviderConstructor construct;
  // For kinds whose native client library comes in several major versions: the requirement of
  // one of `driver_majors` (tried in list order).
  DriverDescriber describe_driver = nullptr;
  std::vector<std::uint32_t> driver_majors = {};
};

// The kinds that have a provider. Built once, read-only afterwards, so safe to share.
class ProviderRegistry {
 public:
  explicit ProviderRegistry(std::vector<ProviderRegistration> registrations);

  // Null when the kind has no provider.
  const ProviderRegistration* find(DatabaseType type) const;

 private:
  std::vector<ProviderRegistration> registrations_;
};

// Every engine built into the program (provider_registrations.cpp).
const ProviderRegistry& builtin_provider_registry();

}  // namespace quillmere
