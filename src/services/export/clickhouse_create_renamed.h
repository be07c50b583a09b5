#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The ClickHouse statement `create` ("CREATE TABLE name ..." or "CREATE TABLE db.name ...", as the
// server's SHOW CREATE TABLE writes it) creating the table `quoted_name` instead, the rest of the
// text as it was; none for a statement of any other shape.
std::optional<std::string> clickhouse_create_renamed(std::string_view create, std::string_view quoted_name);

}  // namespace quillmere
