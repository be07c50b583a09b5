#pragma once

#include <memory>

#include "providers/database/provider_registry.h"

namespace quillmere {

// The factory's constructor for mysql and mariadb: a MysqlProvider named after the kind. Only
// allocates.
std::unique_ptr<DatabaseProvider> make_mysql_provider(ProviderBuild build);

}  // namespace quillmere
