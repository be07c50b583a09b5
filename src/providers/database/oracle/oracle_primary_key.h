#pragma once

#include <functional>
#include <string>
#include <vector>

#include "domain/database/metadata_answer.h"
#include "providers/database/oracle/driver.h"
#include "providers/database/oracle/oracle_worker.h"

namespace quillmere {

// Runs one dictionary statement as a text query on the connection's worker thread.
using OracleTextQuery =
    std::function<std::vector<OracleTextRow>(const std::string& sql, OracleBindList binds)>;

// The primary key of a table or view (OWNER.NAME, or a bare name in the current schema) in key
// order: an empty list when it has none or a key column is hidden, PermissionDenied when the
// server refuses the dictionary read (ORA-01031, ORA-00942). Throws RES_001 when no table or view
// has that name, QUERY_001 for a cell that cannot be read, and the query's other errors.
MetadataAnswer<std::string> oracle_primary_key_columns(const OracleTextQuery& query,
                                                       const std::string& table);

}  // namespace quillmere
