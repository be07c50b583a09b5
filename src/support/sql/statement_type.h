#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// The execution log's label of a statement, taken from its first word.
enum class StatementType : std::uint8_t {
  Query = 0,
  Update = 1,
  Ddl = 2,
  Transaction = 3,
  Other = 4,
};

// "QUERY", "UPDATE", "DDL", "TRANSACTION" or "OTHER".
std::string_view statement_type_name(StatementType type);

// The type of a statement by its first white-space separated word, upper-cased: SELECT, WITH,
// SHOW, DESC, DESCRIBE, EXPLAIN and PRAGMA are queries; INSERT, UPDATE, DELETE, MERGE and
// REPLACE updates; CREATE, ALTER, DROP, TRUNCATE and RENAME DDL; BEGIN, START, COMMIT,
// ROLLBACK, SAVEPOINT and RELEASE transaction control; any other word (or none) is OTHER. The
// word must equal the listed one exactly, so "(SELECT" and "SELECT*" are OTHER.
StatementType statement_type_of(std::string_view sql);

}  // namespace quillmere
