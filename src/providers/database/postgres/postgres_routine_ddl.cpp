// The definitions of a function or procedure, every matching overload.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/query_errors.h"
#include "support/error/schema_errors.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

// Ignores case, so PROCEDURE and Procedure match. The length check comes first because the loop
// reads nine characters without a bound of its own; the cast is needed because std::tolower is
// undefined for negative char values.
bool is_procedure(const std::string& routine_type) {
  if (routine_type.size() != 9) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    if (std::tolower(static_cast<unsigned char>(routine_type[i])) != "procedure"[i]) return false;
  }
  return true;
}

}  // namespace

// The database argument is the pool's own; the schema comes with the routine's name.
std::string PostgresProvider::get_routine_ddl(const std::optional<std::string>& /*database*/,
                                              const std::string& routine_name,
                                              const std::string& routine_type,
                                              const std::optional<std::string>& signature) {
  const std::shared_ptr<PgPool> pool = require_pool();
  // An argument list in the name is dropped; the signature chooses overloads.
  const auto [schema_name, name] = pg_split_table_name(routine_name.substr(0, routine_name.find('(')));
  std::vector<std::string> definitions;
  try {
    if (flavor_ == PostgresFlavor::CockroachDB) {
      // One prepared statement without parameters: the signature text cannot add a statement.
      const std::string qualified = quote_identifier(SqlStyle::Postgres, schema_name) + "." +
                                    quote_identifier(SqlStyle::Postgres, name);
      // An absent signature and an empty one differ: absent leaves the bare name, empty adds "()"
      // and so names the overload without arguments.
      const std::string sql =
          fmt::format("SHOW CREATE {} {}", is_procedure(routine_type) ? "PROCEDURE" : "FUNCTION",
                      signature ? qualified + "(" + *signature + ")" : qualified);
      const PgCatalogRows rows = pg_fetch_all_rows(*pool, sql, {});
      for (std::size_t i = 0; i < rows.size(); ++i) {
        auto text = rows[i].text("create_statement");
        // When create_statement yields no text, the second column (index 1) is tried by position,
        // and only if it holds a string.
        if (!text && rows.cell(i, 1).is_string()) text = rows.cell(i, 1).get<std::string>();
        if (!text) {
          // Not a PgClientFailure, so the catch below lets it through with its own text.
          throw AppError(AppErrorKind::QUERY_001,
                         "Failed to read routine definition: the value is not a text");
        }
        definitions.push_back(std::move(*text));
      }
    } else {
      // routine_type plays no part on this branch: pg_proc holds functions and procedures alike,
      // and pg_get_functiondef writes out both.
      std::string sql =
          "SELECT pg_get_functiondef(p.oid) as definition\nFROM pg_proc p\nJOIN pg_namespace n ON "
          "n.oid = p.pronamespace\nWHERE p.proname = $1 AND n.nspname = $2";
      std::vector<std::string> params = {name, schema_name};
      if (signature) {
        // Compared as text, so the signature must be spelled as the server prints it, argument
        // names included, for example "a integer, b text". The placeholder and its value are added
        // together, to keep their numbers equal.
        sql += "\nAND pg_get_function_identity_arguments(p.oid) = $3";
        params.push_back(*signature);
      }
      // The order is appended last because the signature condition may still extend the WHERE; it
      // keeps the overloads in a fixed sequence.
      const PgCatalogRows rows = pg_fetch_all_rows(*pool, sql + "\nORDER BY p.oid", pg_text_params(params));
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // A null definition still counts as a found routine, so it does not lead to the
        // not-in-schema error below.
        definitions.push_back(rows[i].text("definition").value_or(""));
      }
    }
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001, kGetRoutineDdlFailed, failure);
  }
  if (definitions.empty()) {
    throw routine_not_in_schema_error(name, schema_name);
  }
  std::string text;
  // The separator goes before a definition once there is text, so two overloads have one blank
  // line between them and none at either end.
  for (const std::string& definition : definitions) text += (text.empty() ? "" : "\n\n") + definition;
  return text;
}

}  // namespace quillmere
