/*
 * Reads a relation's kind from the server and turns catalogue rows into the structure records that
 * the DDL builder writes out. Of these functions only pg_relation_kind runs a statement; the row
 * mappings take one fetched row and touch no connection. Values are looked up by the column
 * aliases of the statements in pg_structure_sql.cpp, so an alias has to be changed in both places
 * at once. The column mapping hands its row on to pg_identity_options when the column is an
 * identity column.
 */
#include <fmt/format.h>

#include <limits>

#include "providers/database/postgres/pg_client_error.h"
#include "providers/database/postgres/pg_pool.h"
#include "providers/database/postgres/pg_structure.h"
#include "providers/database/postgres/pg_structure_sql.h"

namespace quillmere {

std::optional<PgRelationKind> pg_relation_kind(PgPool& pool, const std::string& schema,
                                               const std::string& name) {
  PgCatalogRows rows;
  try {
    // The parameters are positional: the schema binds to $1 and the name to $2.
    rows = pg_fetch_all_rows(pool, pg_relation_kind_sql(), pg_text_params({schema, name}));
  } catch (const PgClientFailure& failure) {
    // Only PgClientFailure is turned into QUERY_001; another exception type passes through
    // unchanged.
    throw pg_catalog_error(AppErrorKind::QUERY_001, "Failed to fetch relation kind: ", failure);
  }
  if (rows.empty()) return std::nullopt;
  return PgRelationKind{rows[0].text("relkind").value_or("r"), rows[0].text("view_def")};
}

AppError pg_missing_relation_error(const std::string& schema, const std::string& name) {
  return AppError(AppErrorKind::RES_001, fmt::format("Table '{}' not found in schema '{}'", name, schema));
}

// Compares each option with the default the server would choose for the sequence's type and
// direction. A bigint sequence with start 100, increment 5, minimum 1, the largest 64-bit maximum
// and cache 1 gives "( START WITH 100 INCREMENT BY 5 )".
std::optional<std::string> pg_identity_options(const PgCatalogRow& row) {
  const auto start = row.int64("seq_start");
  const auto increment = row.int64("seq_increment");
  const auto min = row.int64("seq_min");
  const auto max = row.int64("seq_max");
  const auto cache = row.int64("seq_cache");
  const auto cycle = row.boolean("seq_cycle");
  const auto data_type = row.text("seq_data_type");
  if (!start || !increment || !min || !max || !cache || !cycle || !data_type) return std::nullopt;
  // The bigint range applies unless the type is one of the two narrower ones below.
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
  if (*data_type == "integer") {
    low = -2147483648LL, high = 2147483647LL;
  } else if (*data_type == "smallint") {
    low = -32768, high = 32767;
  }
  // Descending sequences start at their maximum, and their default range runs from the type's
  // lowest value to -1. With increment -1 and that range, INCREMENT BY -1 is the only option
  // written.
  const bool descending = *increment < 0;
  std::vector<std::string> options;
  if (*start != (descending ? *max : *min)) options.push_back(fmt::format("START WITH {}", *start));
  if (*increment != 1) options.push_back(fmt::format("INCREMENT BY {}", *increment));
  if (*min != (descending ? low : 1)) options.push_back(fmt::format("MINVALUE {}", *min));
  if (*max != (descending ? -1 : high)) options.push_back(fmt::format("MAXVALUE {}", *max));
  if (*cache != 1) options.push_back(fmt::format("CACHE {}", *cache));
  if (*cycle) options.push_back("CYCLE");
  if (options.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& option : options) joined += (joined.empty() ? "" : " ") + option;
  return "( " + joined + " )";
}

ColumnInfo pg_structure_column(const PgCatalogRow& row) {
  ColumnInfo column;
  column.name = row.text("column_name").value_or("");
  column.data_type = row.text("full_type").value_or("");
  column.nullable = row.boolean("is_nullable").value_or(true);
  column.is_generated = row.boolean("is_generated").value_or(false);
  // pg_attrdef holds both plain defaults and generation expressions, so is_generated decides which
  // field receives the text.
  const auto expression = row.text("column_default");
  if (column.is_generated) {
    column.generation_expression = expression;
    // A kind other than "v" or "s" sets nothing here, and the DDL builder then writes STORED.
    const std::string kind = row.text("generated_kind").value_or("");
    if (kind == "v") column.generated_kind = "VIRTUAL";
    if (kind == "s") column.generated_kind = "STORED";
  } else {
    column.default_value = expression;
  }
  column.is_primary_key = row.boolean("is_primary_key").value_or(false);
  column.is_unique = row.boolean("is_unique").value_or(false);
  column.is_indexed = row.boolean("is_indexed").value_or(false);
  column.is_foreign_key = row.boolean("is_foreign_key").value_or(false);
  column.comment = row.text("column_comment");
  column.collation = row.text("collation_name");
  column.ordinal_position = static_cast<std::int32_t>(row.int64("ordinal_position").value_or(0));
  const std::string identity = row.text("identity").value_or("");
  // "d" and "a" are the attidentity codes; the Redshift statement selects '' and so gives no
  // identity column.
  if (identity == "d" || identity == "a") {
    column.is_identity = true;
    column.identity_generation = identity == "d" ? "BY DEFAULT" : "ALWAYS";
    column.identity_options = pg_identity_options(row);
  }
  return column;
}

IndexInfo pg_structure_index(const PgCatalogRow& row) {
  IndexInfo index;
  index.name = row.text("index_name").value_or("");
  index.columns = row.texts("column_names").value_or(std::vector<std::string>{});
  index.is_unique = row.boolean("is_unique").value_or(false);
  index.is_primary = row.boolean("is_primary").value_or(false);
  index.index_type = row.text("index_type").value_or("btree");
  index.condition = row.text("condition");
  index.definition = row.text("index_def");
  if (const auto cardinality = row.int64("cardinality")) {
    // The server reports -1 tuples for a relation it has not analysed yet; that becomes 0.
    index.cardinality = std::max<std::int64_t>(*cardinality, 0);
  }
  // An unreadable value counts as true, which leaves the decision to the other tests of
  // index_is_inline_unique.
  index.plainly_inlineable = row.boolean("plainly_inlineable").value_or(true);
  return index;
}

ForeignKeyInfo pg_structure_foreign_key(const PgCatalogRow& row) {
  ForeignKeyInfo key;
  key.name = row.text("constraint_name").value_or("");
  key.columns = row.texts("columns").value_or(std::vector<std::string>{});
  key.referenced_table = row.text("referenced_table").value_or("");
  key.referenced_schema = row.text("referenced_schema");
  key.referenced_columns = row.texts("referenced_columns").value_or(std::vector<std::string>{});
  // NO ACTION is the SQL default, and the DDL builder writes no clause for it.
  key.on_delete = row.text("on_delete").value_or("NO ACTION");
  key.on_update = row.text("on_update").value_or("NO ACTION");
  key.definition = row.text("definition");
  return key;
}

TriggerInfo pg_structure_trigger(const PgCatalogRow& row) {
  TriggerInfo trigger;
  trigger.name = row.text("trigger_name").value_or("");
  trigger.event = row.text("event").value_or("");
  trigger.timing = row.text("timing").value_or("");
  trigger.definition = row.text("definition").value_or("");
  trigger.enabled = row.boolean("enabled").value_or(true);
  return trigger;
}

CheckConstraintInfo pg_structure_check(const PgCatalogRow& row) {
  CheckConstraintInfo check;
  check.name = row.text("constraint_name").value_or("");
  // The text comes from pg_get_constraintdef and includes the CHECK keyword, so it can follow a
  // constraint name directly.
  check.expression = row.text("expression").value_or("");
  check.columns = row.texts("columns").value_or(std::vector<std::string>{});
  return check;
}

TableProperties pg_table_properties_row(const PgCatalogRow& row) {
  TableProperties properties;
  properties.owner = row.text("owner");
  properties.tablespace = row.text("tablespace");
  properties.comment = row.text("comment");
  // The count is the planner's estimate, with -1 raised to 0 as for an index.
  if (const auto count = row.int64("row_count")) properties.row_count = std::max<std::int64_t>(*count, 0);
  properties.data_size = row.int64("data_size");
  return properties;
}

}  // namespace quillmere
