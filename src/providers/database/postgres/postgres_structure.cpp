// A table's structure: columns, indexes, foreign keys, triggers, checks and properties, read
// with concurrent catalogue statements.
#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_structure.h"
#include "providers/database/postgres/pg_structure_sql.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/error/schema_errors.h"

namespace quillmere {
namespace {

// Expects a statement with the schema as $1 and the name as $2. Only a PgClientFailure from the
// fetch gets failure_prefix; the mapping runs outside the try, so an exception from map leaves
// unchanged.
template <class Record>
std::vector<Record> read_list(PgPool& pool, const char* sql, const std::string& schema,
                              const std::string& name, const char* failure_prefix,
                              Record (*map)(const PgCatalogRow&)) {
  PgCatalogRows rows;
  try {
    rows = pg_fetch_all_rows(pool, sql, pg_text_params({schema, name}));
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001, failure_prefix, failure);
  }
  std::vector<Record> records;
  records.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) records.push_back(map(rows[i]));
  return records;
}

// The async policy forces a thread of its own; the default policy may defer the read until get(),
// which would run the reads one by one. A future from std::async also waits for its thread when
// destroyed, so leaving get_table_structure early can't strand a read that still uses its locals.
template <class Result>
std::future<Result> start(std::function<Result()> read) {
  return std::async(std::launch::async, std::move(read));
}

// A future that is ready at once with an empty value, so a flavor without a given catalogue read
// goes through the same take() as the others.
template <class Result>
std::future<Result> skipped() {
  std::promise<Result> none;
  none.set_value(Result{});
  return none.get_future();
}

}  // namespace

std::optional<TableProperties> PostgresProvider::get_table_properties(
    const std::optional<std::string>& schema, const std::string& table) {
  const std::shared_ptr<PgPool> pool = require_pool();
  const auto [schema_name, name] = pg_resolve_table(schema, table);
  PgCatalogRows rows;
  try {
    // The name is $1 and the schema $2 here, the reverse of read_list; swapped arguments would
    // match no row and raise no error.
    rows = pg_fetch_all_rows(*pool, pg_table_properties_sql(flavor_), pg_text_params({name, schema_name}));
  } catch (const PgClientFailure& failure) {
    throw pg_catalog_error(AppErrorKind::QUERY_001, kGetTablePropertiesFailed, failure);
  }
  // No row means no properties, not a failure. get_table_structure finds out through
  // pg_relation_kind whether the relation exists.
  if (rows.empty()) return std::nullopt;
  return pg_table_properties_row(rows[0]);
}

// The first argument is the connection's database, as every browsing command passes it: the
// pool is connected to it, and the schema comes from the table argument ("s.t", else "public").
TableStructure PostgresProvider::get_table_structure(const std::optional<std::string>& /*database*/,
                                                     const std::string& table) {
  const std::shared_ptr<PgPool> pool = require_pool();
  const auto [schema_name, name] = pg_split_table_name(table);
  const bool redshift = flavor_ == PostgresFlavor::Redshift;
  // All reads start together; each takes its own pooled connection. The futures are awaited in
  // order, and the first failure ends the operation once the others have finished.
  auto columns = start<std::vector<ColumnInfo>>([&, s = schema_name, n = name] {
    return read_list(*pool, pg_structure_columns_sql(flavor_), s, n,
                     "Failed to fetch structure columns: ", &pg_structure_column);
  });
  // Redshift skips this read and the check constraints, leaving both lists empty.
  auto indexes = redshift ? skipped<std::vector<IndexInfo>>()
                          : start<std::vector<IndexInfo>>([&, s = schema_name, n = name] {
                              return read_list(*pool, pg_structure_indexes_sql(), s, n,
                                               "Failed to fetch structure indexes: ", &pg_structure_index);
                            });
  auto keys = start<std::vector<ForeignKeyInfo>>([&, s = schema_name, n = name] {
    return read_list(*pool, pg_structure_foreign_keys_sql(flavor_), s, n,
                     "Failed to fetch foreign keys: ", &pg_structure_foreign_key);
  });
  // Tests for plain PostgreSQL, not for Redshift, so any further flavor also gets no triggers.
  auto triggers = flavor_ != PostgresFlavor::PostgreSQL
                      ? skipped<std::vector<TriggerInfo>>()
                      : start<std::vector<TriggerInfo>>([&, s = schema_name, n = name] {
                          return read_list(*pool, pg_structure_triggers_sql(), s, n,
                                           "Failed to fetch triggers: ", &pg_structure_trigger);
                        });
  auto checks = redshift ? skipped<std::vector<CheckConstraintInfo>>()
                         : start<std::vector<CheckConstraintInfo>>([&, s = schema_name, n = name] {
                             return read_list(*pool, pg_structure_checks_sql(), s, n,
                                              "Failed to fetch check constraints: ", &pg_structure_check);
                           });
  // Runs the public method on the new thread. It asks for the pool again itself, and passing s
  // along with n gives it the schema already split off above.
  auto properties = start<std::optional<TableProperties>>(
      [&, s = schema_name, n = name] { return get_table_properties(s, n); });
  auto kind = start<std::optional<PgRelationKind>>(
      [&, s = schema_name, n = name] { return pg_relation_kind(*pool, s, n); });

  RelationalStructure structure;
  std::exception_ptr first_failure;
  // Calls get() on each future even after a failure. The error kept is the first in the order of
  // the calls below, not in time: if the foreign keys fail at once and the columns a second later,
  // the columns' error is thrown.
  const auto take = [&](auto& future, auto& into) {
    try {
      into = future.get();
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  };
  std::optional<PgRelationKind> relation;
  take(columns, structure.columns);
  take(indexes, structure.indexes);
  take(keys, structure.foreign_keys);
  take(triggers, structure.triggers);
  take(checks, structure.check_constraints);
  take(properties, structure.table_properties);
  take(kind, relation);
  // Comes before the test of relation, which is also empty when the kind read itself failed; that
  // error would otherwise be reported as a missing table.
  if (first_failure) std::rethrow_exception(first_failure);
  // A name that matches nothing is not an empty, editable table.
  if (!relation) throw pg_missing_relation_error(schema_name, name);
  // 'r' is an ordinary table and 'p' a partitioned one. Other kinds, such as a view 'v', a
  // materialized view 'm' or a foreign table 'f', are shown but not editable.
  structure.is_editable = relation->kind == "r" || relation->kind == "p";
  return TableStructure{std::move(structure)};
}

}  // namespace quillmere
