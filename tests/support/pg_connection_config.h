#pragma once

#include <optional>
#include <string>

#include "support/json/json.h"

namespace quillmere::testing {

// The `config` of a PostgreSQL connection to the server a QM_TEST_PG_URL names
// (postgres://user:password@host:port/database), over TLS; nothing when the URL has another form.
std::optional<Json> pg_connection_config(const std::string& url);

}  // namespace quillmere::testing
