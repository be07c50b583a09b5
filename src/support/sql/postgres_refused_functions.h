#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere {

// Server functions that a read-only connection and the assistant's tools never let a statement
// call, although the server runs them inside a read-only transaction.
enum class RefusedFunctionKind {
  // Runs SQL handed to it as text (query_to_xml, ts_stat, ...): what that text calls cannot be
  // seen in the statement.
  RunsSqlText,
  // Acts rather than computes: signals sessions, changes replication slots, the configuration,
  // large objects, statistics or the WAL, reads or lists server files, takes advisory locks, waits.
  Acts,
};

struct RefusedFunction {
  std::string name;  // as the statement names it, in lower case
  RefusedFunctionKind kind;
};

// The first refused function that the PostgreSQL text calls anywhere (every statement, every
// clause, FROM items, subqueries, EXPLAIN, PREPARE), by its name as PostgreSQL's own parser reads
// it: quoted or bare, schema-qualified or not, Unicode-escaped or not. A text that parser does not
// read (another server's syntax) is judged by its tokens instead: any name, quoted or bare,
// followed by "(", and a Unicode-escaped quoted name is taken as refused.
std::optional<RefusedFunction> postgres_refused_function(const std::string& sql);

// The class by name (lower case): the volatile functions of the server's catalogue less the
// harmless ones, the functions that run SQL text, and the acting functions of the common
// extensions (dblink, adminpack, pg_stat_statements, pg_prewarm).
std::optional<RefusedFunctionKind> postgres_function_refusal(std::string_view name);

// The volatile catalogue functions that only read or compute (random, clock_timestamp, the size
// and WAL-position functions, ...), which statements may call.
std::span<const std::string_view> postgres_harmless_volatile_functions();

}  // namespace quillmere
