#pragma once

#include <string>

#include "providers/database/oracle/oracle_schema_catalog.h"

namespace quillmere {

// DDL as the server's DBMS_METADATA.GET_DDL gives it in the session (no transform set), unchanged.

// Of a table. Throws QUERY_001 "No DDL returned for {table}" when no text comes back.
std::string oracle_table_ddl(const OracleCatalogQuery& query, const std::string& table);

// Of a FUNCTION, PROCEDURE, PACKAGE, PACKAGE BODY, TRIGGER, TYPE or TYPE BODY (any letter case);
// any other type throws QUERY_001 before a DDL statement is built, so only these seven texts
// reach the statement. Overloads are not told apart.
std::string oracle_routine_ddl(const OracleCatalogQuery& query, const std::string& name,
                               const std::string& routine_type);

}  // namespace quillmere
