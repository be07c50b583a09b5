#pragma once

#include <string>
#include <vector>

namespace quillmere {

class DatabaseService;

// Throws VALID_001 naming the first of `columns` that the table does not have, before the row
// command builds its statement: an unknown name must fail, never turn into something that
// matches every row. The table's columns come from the column metadata (read once more before a
// refusal, so a column added since is found) or, for engines without it, from the provider's
// column list; quoted names compare exactly on PostgreSQL and Oracle and without regard to
// ASCII case elsewhere. A table whose columns cannot be found is left to the server, as are the
// engines that are not SQL. Blocks; throws the pool's and the provider's AppError.
void refuse_unknown_columns(DatabaseService& service, const std::string& connection_id,
                            const std::string& database, const std::string& table,
                            const std::vector<std::string>& columns);

}  // namespace quillmere
