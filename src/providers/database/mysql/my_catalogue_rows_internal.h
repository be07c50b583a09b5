#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "domain/database/query_result.h"
#include "providers/database/mysql/my_client_error.h"

namespace quillmere {

// A catalogue cell as text: null stays none, numbers are written out.
std::optional<std::string> my_text_at(const QueryResult& result, std::size_t row, std::size_t column);
// A catalogue cell as a number: numbers and numeric text; none otherwise.
std::optional<std::int64_t> my_int_at(const QueryResult& result, std::size_t row, std::size_t column);
// Whether the server refused a read for lack of privilege (1044, 1142, 1143, 1227).
bool my_is_permission_denied(const MyClientFailure& failure);
// Whether an information_schema DATA_TYPE is one of the spatial types.
bool my_is_spatial_type(std::string_view data_type);
// A table named with its database ("shop.items": one dot, a name on each side) as that database
// and table; any other name as the table in `database`.
std::pair<std::string, std::string> my_split_qualified(const std::string& database, const std::string& table);
// "{prefix}{client text}" as the kind given, lost connections as CONN_011.
AppError my_catalogue_error(AppErrorKind kind, const std::string& prefix, const MyClientFailure& failure);

}  // namespace quillmere
