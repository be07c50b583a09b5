#pragma once

#include <optional>
#include <string>

#include "support/json/json.h"

namespace quillmere::testing {

// The `config` of a ClickHouse connection to the server a QM_TEST_CLICKHOUSE_URL names
// (http://user:password@host:port/...), in its database "default"; nothing when the URL has
// another form.
std::optional<Json> clickhouse_connection_config(const std::string& url);

}  // namespace quillmere::testing
