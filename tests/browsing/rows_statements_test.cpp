/*
 * Checks the SQL text and bound parameters that the row statement builders return, without running
 * any of it against a database. The insert, update and delete builders take a SqlStyle and JSON
 * objects for data and keys, while the listing builder takes a DatabaseType and a ListRowsQuery
 * with page, filters and sorts. Expected strings are compared whole in nearly every case, so a
 * change in quoting, spacing or clause order fails here. Parameters are checked in bind order,
 * because placeholders match values by position.
 */
#include "services/database/rows/rows_statements.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/error/app_error.h"
#include "support/expect_app_error.h"
#include "support/json/value_reader.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

// Keeps bind order and duplicates, so a result can be compared with the placeholders one by one.
std::vector<std::string> names(const RowStatement& statement) {
  std::vector<std::string> out;
  for (const auto& p : statement.params) out.push_back(p.name);
  return out;
}

// Sets the table alone; page, size, filters and sorts keep their defaults, which several expected
// strings below rely on.
ListRowsQuery query_of(std::string table) {
  ListRowsQuery query;
  query.table = std::move(table);
  return query;
}

TEST(RowStatements, InsertQuotesNamesAndBindsInEntryOrder) {
  // The key n would sort before na`me, so the expected column order holds only if Json keeps
  // entries in the order they were written.
  const Json data = Json::parse(R"({"na`me": "x", "n": 2})");
  const RowStatement mysql = build_insert_row_sql(SqlStyle::MySql, "shop", "items", data);
  EXPECT_EQ(mysql.sql, "INSERT INTO `shop`.`items` (`na``me`, `n`) VALUES (?, ?)");
  EXPECT_EQ(names(mysql), (std::vector<std::string>{"na`me", "n"}));
  // A dotted table name gives schema and table here, and the database argument leaves no trace in
  // the SQL. The backtick is doubled only where it is the quote character, so it passes unchanged
  // inside double quotes.
  const RowStatement pg = build_insert_row_sql(SqlStyle::Postgres, "ignored", "sales.items", data);
  EXPECT_EQ(pg.sql, R"(INSERT INTO "sales"."items" ("na`me", "n") VALUES ($1, $2))");
  expect_app_error([] { build_insert_row_sql(SqlStyle::Sqlite, "", "t", Json::object()); },
                   AppErrorKind::VALID_001, "No data provided for insertion");
}

TEST(RowStatements, UpdateNumbersPlaceholdersFromSetIntoWhere) {
  const RowStatement pg = build_update_rows_sql(SqlStyle::Postgres, "", "items", Json::parse(R"({"id": 7})"),
                                                Json::parse(R"({"a": 1, "b": null})"));
  EXPECT_EQ(pg.sql, R"(UPDATE "public"."items" SET "a" = $1, "b" = $2 WHERE "id" = $3)");
  EXPECT_EQ(names(pg), (std::vector<std::string>{"a", "b", "id"}));
  EXPECT_EQ(pg.params[2].value, 7);
  // With a database given, SQL Server names take three parts and dbo fills in the schema; the bare
  // delete further down, with an empty database, gets the table name alone.
  const RowStatement mssql = build_update_rows_sql(
      SqlStyle::SqlServer, "shop", "items", Json::parse(R"({"k1": 1, "k2": 2})"), Json::parse(R"({"a": 1})"));
  EXPECT_EQ(mssql.sql, "UPDATE [shop].[dbo].[items] SET [a] = @P1 WHERE [k1] = @P2 AND [k2] = @P3");
  // Data and key are both empty, so the message also pins which check comes first: data before
  // key.
  expect_app_error([] { build_update_rows_sql(SqlStyle::Postgres, "", "t", Json::object(), Json::object()); },
                   AppErrorKind::VALID_001, "No data provided for update");
  expect_app_error(
      [] { build_update_rows_sql(SqlStyle::Postgres, "", "t", Json::object(), Json::parse(R"({"a":1})")); },
      AppErrorKind::VALID_001, "No primary key provided for update");
}

TEST(RowStatements, DeleteMatchesEveryKeyEntry) {
  // For SQLite the dot is part of the name: a.b stays one quoted identifier.
  const RowStatement sqlite =
      build_delete_rows_sql(SqlStyle::Sqlite, "main", "a.b", Json::parse(R"({"x": 1, "y": "z"})"));
  EXPECT_EQ(sqlite.sql, R"(DELETE FROM "a.b" WHERE "x" = ? AND "y" = ?)");
  const RowStatement mssql_bare =
      build_delete_rows_sql(SqlStyle::SqlServer, "", "items", Json::parse(R"({"x": 1})"));
  EXPECT_EQ(mssql_bare.sql, "DELETE FROM [items] WHERE [x] = @P1");
  // An empty key has to throw, since a DELETE with no WHERE would remove every row.
  expect_app_error([] { build_delete_rows_sql(SqlStyle::MySql, "", "t", Json::object()); },
                   AppErrorKind::VALID_001, "No primary key provided for deletion");
}

// No row equals NULL: a null key value matches with IS NULL and takes no placeholder, so the
// numbering runs on over it.
TEST(RowStatements, NullKeyValuesMatchWithIsNull) {
  const Json key = Json::parse(R"({"a": null, "b": 1, "c": null, "d": "x"})");
  // The null in SET is an assignment, not a comparison, so v is still bound as $1. Of the keys,
  // only b and d take numbers, $2 and $3.
  const RowStatement pg_update =
      build_update_rows_sql(SqlStyle::Postgres, "", "t", key, Json::parse(R"({"v": null})"));
  EXPECT_EQ(
      pg_update.sql,
      R"(UPDATE "public"."t" SET "v" = $1 WHERE "a" IS NULL AND "b" = $2 AND "c" IS NULL AND "d" = $3)");
  EXPECT_EQ(names(pg_update), (std::vector<std::string>{"v", "b", "d"}));
  const RowStatement mssql_delete = build_delete_rows_sql(SqlStyle::SqlServer, "", "t", key);
  EXPECT_EQ(mssql_delete.sql,
            "DELETE FROM [t] WHERE [a] IS NULL AND [b] = @P1 AND [c] IS NULL AND [d] = @P2");
  EXPECT_EQ(names(mssql_delete), (std::vector<std::string>{"b", "d"}));
  // A key holding only nulls is not an empty key: the WHERE clause stands, with nothing to bind.
  const RowStatement sqlite_delete =
      build_delete_rows_sql(SqlStyle::Sqlite, "", "t", Json::parse(R"({"a": null})"));
  EXPECT_EQ(sqlite_delete.sql, R"(DELETE FROM "t" WHERE "a" IS NULL)");
  EXPECT_TRUE(sqlite_delete.params.empty());
}

TEST(RowListing, DefaultsAndPagesInSixtyFourBits) {
  const RowStatement pg = build_list_rows_sql(DatabaseType::Postgresql, query_of("t"));
  EXPECT_EQ(pg.sql, R"(SELECT * FROM "public"."t" LIMIT $1 OFFSET $2)");
  // Limit and offset are bound for PostgreSQL, under empty names because they belong to no column;
  // the SQLite and MySQL statements below carry them as literals.
  EXPECT_EQ(pg.params, (std::vector<QueryParamInput>{{"", 100}, {"", 0}}));
  ListRowsQuery third = query_of("t");
  third.page = 3;
  third.page_size = 50;
  EXPECT_EQ(build_list_rows_sql(DatabaseType::Sqlite, third).sql, R"(SELECT * FROM "t" LIMIT 50 OFFSET 100)");
  ListRowsQuery far = query_of("t");
  // The offset is (page - 1) * size, here 2147483646 * 2147483647, which overflows 32 bits but
  // fits a signed 64-bit integer.
  far.page = 2147483647;
  far.page_size = 2147483647;
  EXPECT_EQ(build_list_rows_sql(DatabaseType::Mysql, far).sql,
            "SELECT * FROM `t` LIMIT 2147483647 OFFSET 4611686011984936962");
}

TEST(RowListing, PageOrSizeBelowOneIsRefused) {
  // Each pair has one value out of range and one valid, so neither check can hide the absence of
  // the other.
  for (auto [page, size] : {std::pair{0, 10}, {-1, 10}, {1, 0}, {1, -5}}) {
    ListRowsQuery query = query_of("t");
    query.page = page;
    query.page_size = size;
    expect_app_error([&] { build_list_rows_sql(DatabaseType::Postgresql, query); }, AppErrorKind::VALID_002,
                     "Invalid parameter");
  }
}

TEST(RowListing, SqlServerAndOracleFetchAPage) {
  ListRowsQuery query = query_of("t");
  query.page = 2;
  query.page_size = 10;
  // SQL Server accepts OFFSET only after ORDER BY, so an unsorted query gets a constant ordering;
  // a real sort replaces it below.
  EXPECT_EQ(build_list_rows_sql(DatabaseType::Mssql, query).sql,
            "SELECT * FROM [t] ORDER BY (SELECT NULL) OFFSET 10 ROWS FETCH NEXT 10 ROWS ONLY");
  EXPECT_EQ(build_list_rows_sql(DatabaseType::Oracle, query).sql,
            R"(SELECT * FROM "t" OFFSET 10 ROWS FETCH NEXT 10 ROWS ONLY)");
  query.sorts = {{"id", "desc"}};
  EXPECT_EQ(build_list_rows_sql(DatabaseType::Mssql, query).sql,
            "SELECT * FROM [t] ORDER BY [id] DESC OFFSET 10 ROWS FETCH NEXT 10 ROWS ONLY");
}

TEST(RowListing, FiltersBindValuesNamedAfterTheirColumn) {
  ListRowsQuery query = query_of("t");
  // Filters c (= with null) and g (an empty list) are dropped and take no placeholder, so e
  // follows b's two values as $4. The string for b is split at commas and trimmed. A LIKE value
  // without a percent sign is wrapped, ab becoming %ab%, while a% is kept as written.
  query.filters = read_json<std::vector<FilterCondition>>(Json::parse(R"([
    {"column": "a", "operator": "=", "value": 1},
    {"column": "b", "operator": "IN", "value": " x , y"},
    {"column": "c", "operator": "=", "value": null},
    {"column": "d", "operator": "IS NULL"},
    ["e", "NOT LIKE", "ab"],
    ["f", "LIKE", "a%"],
    ["g", "IN", []],
    ["h", "NOT IN", [1, 2]],
    ["i", ">=", 5]
  ])"));
  const RowStatement pg = build_list_rows_sql(DatabaseType::Postgresql, query);
  EXPECT_EQ(pg.sql, R"(SELECT * FROM "public"."t" WHERE "a" = $1 AND "b" IN ($2, $3) AND "d" IS NULL)"
                    R"( AND "e"::text NOT ILIKE $4 AND "f"::text ILIKE $5 AND "h" NOT IN ($6, $7))"
                    R"( AND "i" >= $8 LIMIT $9 OFFSET $10)");
  EXPECT_EQ(names(pg), (std::vector<std::string>{"a", "b", "b", "e", "f", "h", "h", "i", "", ""}));
  EXPECT_EQ(pg.params[1].value, "x");
  EXPECT_EQ(pg.params[2].value, "y");
  EXPECT_EQ(pg.params[3].value, "%ab%");
  EXPECT_EQ(pg.params[4].value, "a%");

  const RowStatement sqlite = build_list_rows_sql(DatabaseType::Sqlite, query);
  // SQLite has no ILIKE, so both sides are lowered to ignore case.
  EXPECT_NE(sqlite.sql.find(R"(LOWER("e") NOT LIKE LOWER(?))"), std::string::npos) << sqlite.sql;
}

TEST(RowListing, SortKeysAndBadInput) {
  ListRowsQuery query = query_of("t");
  // Direction is read in any case, and an empty one writes no keyword, leaving the order to the
  // database's default.
  query.sorts = read_json<std::vector<SortCondition>>(
      Json::parse(R"([{"column": "a", "direction": "desc"}, ["b", "Asc"], ["c", ""]])"));
  EXPECT_EQ(build_list_rows_sql(DatabaseType::Sqlite, query).sql,
            R"(SELECT * FROM "t" ORDER BY "a" DESC, "b" ASC, "c" LIMIT 100 OFFSET 0)");

  ListRowsQuery bad_direction = query_of("t");
  bad_direction.sorts = {{"a", "sideways"}};
  expect_app_error([&] { build_list_rows_sql(DatabaseType::Sqlite, bad_direction); }, AppErrorKind::VALID_002,
                   "Invalid parameter");
  ListRowsQuery bad_operator = query_of("t");
  // An operator becomes part of the statement text, where no placeholder can stand, so an unknown
  // one is refused.
  bad_operator.filters = {{"a", "= 1 OR 1 =", Json(1)}};
  expect_app_error([&] { build_list_rows_sql(DatabaseType::Sqlite, bad_operator); }, AppErrorKind::VALID_002,
                   "Invalid parameter");
}

TEST(RowListing, ConditionReadersTakeBothForms) {
  EXPECT_EQ(read_json<FilterCondition>(Json::parse(R"(["a", "IS NULL"])")),
            (FilterCondition{"a", "IS NULL", std::nullopt}));
  // A JSON null reads the same as a missing value, and the unknown key x is ignored.
  EXPECT_EQ(
      read_json<FilterCondition>(Json::parse(R"({"column": "a", "operator": "=", "value": null, "x": 1})")),
      (FilterCondition{"a", "=", std::nullopt}));
  // Operator and direction are required in their conditions, although a direction may be an empty
  // string.
  EXPECT_THROW(read_json<FilterCondition>(Json::parse(R"({"column": "a"})")), std::runtime_error);
  EXPECT_THROW(read_json<SortCondition>(Json::parse(R"(["a"])")), std::runtime_error);
}

}  // namespace
}  // namespace quillmere
