// The whole schema record: the loader's tables and, best effort, views, functions and
// procedures from the information schema.
#include <nlohmann/json.hpp>

#include "domain/database/database_schema.h"
#include "providers/database/postgres/pg_cancel_target_internal.h"
#include "providers/database/postgres/pg_catalog_query.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_running_queries_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

// $1 is the database name. PostgreSQL reports the connected database as the catalog of each row,
// so any other name gives an empty list, not an error. The aliases view_name and schema_name are
// the keys list_schema_objects reads the rows by, so the two must change together.
constexpr const char* kViewsSql =
    "SELECT table_name as view_name, table_schema as schema_name FROM information_schema.views "
    "WHERE table_catalog = $1 AND table_schema NOT IN ('pg_catalog', 'information_schema') ORDER "
    "BY table_schema, table_name";
// Overloaded functions come back as one row each under the same function_name, and nothing here
// merges them.
constexpr const char* kFunctionsSql =
    "SELECT routine_name as function_name, routine_schema as schema_name, data_type as "
    "return_type FROM information_schema.routines WHERE routine_catalog = $1 AND routine_type = "
    "'FUNCTION' AND routine_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY "
    "routine_schema, routine_name";
// Same view as kFunctionsSql, split by routine_type so that a routine lands in one list only.
// There is no return_type alias, and the procedure mapper doesn't ask for one.
constexpr const char* kProceduresSql =
    "SELECT routine_name as procedure_name, routine_schema as schema_name FROM "
    "information_schema.routines WHERE routine_catalog = $1 AND routine_type = 'PROCEDURE' AND "
    "routine_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY routine_schema, "
    "routine_name";

// Any failure (no pool, the statement, a row without its name) leaves the list out; a cancel ends
// the whole read.
template <class Item, class Map>
std::optional<std::vector<Item>> best_effort(const std::function<std::shared_ptr<PgPool>()>& pool,
                                             const char* sql, const std::string& database,
                                             const char* name_column, Map map) {
  // The pool is fetched inside the try, so a provider without one ends in the catch below like a
  // failed statement.
  try {
    // The shared_ptr returned by pool() lives until the end of this full expression, which keeps
    // the pool alive for the whole fetch.
    const PgCatalogRows rows = pg_fetch_all_rows(*pool(), sql, pg_text_params({database}));
    std::vector<Item> items;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto name = rows[i].text(name_column);
      // One nameless row discards the list, not just itself: ten rows with the seventh unnamed
      // give nullopt, not six items or nine.
      if (!name) return std::nullopt;
      items.push_back(map(*name, rows[i]));
    }
    // A statement that matched nothing returns an engaged, empty vector, so "there are none" stays
    // distinct from the nullopt of "could not be read".
    return items;
  } catch (const std::exception&) {
    // Without this test a cancelled read would pass for a missing list and the next statement
    // would still run. The bare throw passes on the original exception.
    if (PgTrackedCall::cancelled()) throw;
    return std::nullopt;
  }
}

}  // namespace

DatabaseSchema PostgresProvider::list_schema_objects(const std::string& database) {
  // Declared first and kept to the end of the function, so it spans the table load and the three
  // lists; best_effort asks PgTrackedCall whether a cancel came.
  const PgTrackedCall tracked(target_->running);
  DatabaseSchema schema;
  // Not wrapped in best_effort: if the tables can't be loaded the exception leaves and no schema
  // is returned.
  schema.tables = load_schema(database);
  schema.database_name = database;
  // Passed as a callable, not as a pool, so that require_pool can only throw inside best_effort's
  // try.
  const auto pool = [this] { return require_pool(); };
  // The three lists are read one after another, and each is assigned on its own: a failure here
  // still lets the functions and procedures be read.
  schema.views = best_effort<SchemaTable>(pool, kViewsSql, database, "view_name",
                                          [](const std::string& name, const PgCatalogRow& row) {
                                            SchemaTable view;
                                            view.name = name;
                                            view.schema = row.text("schema_name");
                                            view.is_view = true;
                                            return view;
                                          });
  schema.functions = best_effort<SchemaFunction>(pool, kFunctionsSql, database, "function_name",
                                                 [](const std::string& name, const PgCatalogRow& row) {
                                                   SchemaFunction function;
                                                   function.name = name;
                                                   function.schema = row.text("schema_name");
                                                   function.return_type = row.text("return_type");
                                                   return function;
                                                 });
  schema.procedures = best_effort<SchemaProcedure>(pool, kProceduresSql, database, "procedure_name",
                                                   [](const std::string& name, const PgCatalogRow& row) {
                                                     SchemaProcedure procedure;
                                                     procedure.name = name;
                                                     procedure.schema = row.text("schema_name");
                                                     return procedure;
                                                   });
  schema.last_updated = utc_datetime_to_rfc3339(utc_now());
  return schema;
}

}  // namespace quillmere
