#pragma once

#include <optional>
#include <string>

#include "domain/connections/connection_config.h"

namespace quillmere {

// Whether `merged` (the form completed from the stored secrets, in the clear) carries a secret
// that the form itself did not give, that is one taken from the stored connection.
bool uses_stored_secret(const ConnectionConfig& form, const ConnectionConfig& merged);

// Whether the form still points at the server the stored secrets were given for: the same type,
// host, port and user, the same user and host in the connection string (`stored_connection_string`
// is the stored one in the clear), and the same SSH host, port and user.
bool same_secret_target(const ConnectionConfig& form, const ConnectionConfig& stored,
                        const std::optional<std::string>& stored_connection_string);

}  // namespace quillmere
