#pragma once

#include <vector>

#include "domain/connections/connection_group.h"
#include "support/json/json.h"

namespace quillmere {

// The object form of a stored connection (keys in record order; absent optionals left out; config
// always fourth). The caller redacts first when the record leaves the core.
Json connection_to_value(const Connection& connection);
Json connections_to_value(const std::vector<Connection>& connections);
// A group node, recursing into its children when they are set.
Json connection_group_to_value(const ConnectionGroup& group);
Json connection_groups_to_value(const std::vector<ConnectionGroup>& groups);

}  // namespace quillmere
