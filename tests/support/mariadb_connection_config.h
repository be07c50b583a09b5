#pragma once

#include <optional>
#include <string>

#include "support/json/json.h"

namespace quillmere::testing {

// The `config` of a MariaDB connection to the server a QM_TEST_MYSQL_URL names
// (mysql://user:password@host:port/database), over TLS verified against `ca`; nothing when the URL
// has another form.
std::optional<Json> mariadb_connection_config(const std::string& url, const std::string& ca);

}  // namespace quillmere::testing
