/*
 * Checks the exact SQL text and bound parameters built for cell updates, object drops, truncates
 * and inserts in the MySQL, Postgres, SQLite and SQL Server styles. Text and parameters are
 * compared together because the values are bound by position, so a change to one without the other
 * would bind values to the wrong columns. Refused input is checked by error kind and full message,
 * so rewording a message breaks these tests.
 */
#include "domain/database/statement_builders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/expect_app_error.h"

namespace quillmere {
namespace {

// Takes a value that already has its type, so that the text "1" and the integer 1 stay different
// expected parameters.
TypedParam p(TypedParam::Value value) { return TypedParam{std::move(value)}; }

struct UpdateCase {
  SqlStyle style;
  std::string expected;
};

TEST(UpdateCell, KeysOnTheRealPrimaryKeyInEveryStyle) {
  // The table name holds a dot and a double quote. The dot parts schema from table except in
  // SQLite, and the quote is doubled only where names are themselves wrapped in double quotes.
  const UpdateCase cases[] = {
      {SqlStyle::Postgres, "UPDATE \"sales\".\"or\"\"ders\" SET \"ä\" = $1 WHERE \"order_no\" = $2"},
      {SqlStyle::SqlServer, "UPDATE [sales].[or\"ders] SET [ä] = @P1 WHERE [order_no] = @P2"},
      {SqlStyle::MySql, "UPDATE `sales`.`or\"ders` SET `ä` = ? WHERE `order_no` = ?"},
      // A SQLite table's name is whole: "sales.or\"ders" is one table.
      {SqlStyle::Sqlite, "UPDATE \"sales.or\"\"ders\" SET \"ä\" = ? WHERE \"order_no\" = ?"},
  };
  for (const auto& c : cases) {
    const UpdateCellStatement statement =
        build_update_cell_sql(c.style, "sales.or\"ders", {"order_no"}, 42, "ä", "new");
    EXPECT_EQ(statement.sql, c.expected);
    // The new value comes first under the fixed name "value", followed by the key, matching the
    // order of the placeholders in the text.
    EXPECT_EQ(statement.params, (std::vector<QueryParamInput>{{"value", "new"}, {"order_no", 42}}));
  }
}

TEST(UpdateCell, CompositeKeysPutEveryColumnInTheWhereAndNullMatchesWithIsNull) {
  // The object lists "b" before "a", yet the WHERE follows the key column list: an object is
  // matched by name, not by order.
  const UpdateCellStatement by_object = build_update_cell_sql(
      SqlStyle::Postgres, "t", {"a", "b"}, Json::object({{"b", nullptr}, {"a", 1}}), "c", nullptr);
  EXPECT_EQ(by_object.sql, "UPDATE \"t\" SET \"c\" = $1 WHERE \"a\" = $2 AND \"b\" IS NULL");
  // The new null is still bound as $1, but the null key becomes IS NULL, since "= NULL" never
  // matches a row. It takes no placeholder, which leaves two parameters rather than three.
  EXPECT_EQ(by_object.params, (std::vector<QueryParamInput>{{"value", nullptr}, {"a", 1}}));

  // An array is matched by position: "x" goes to "a" and 2 to "b".
  const UpdateCellStatement by_array =
      build_update_cell_sql(SqlStyle::SqlServer, "t", {"a", "b"}, Json::array({"x", 2}), "c", 3);
  EXPECT_EQ(by_array.sql, "UPDATE [t] SET [c] = @P1 WHERE [a] = @P2 AND [b] = @P3");
  EXPECT_EQ(by_array.params.size(), 3u);

  // With a single key column the row key may be a bare value, and null is a valid one.
  const UpdateCellStatement null_single = build_update_cell_sql(SqlStyle::MySql, "t", {"k"}, nullptr, "c", 3);
  EXPECT_EQ(null_single.sql, "UPDATE `t` SET `c` = ? WHERE `k` IS NULL");
}

TEST(UpdateCell, RefusesTablesWithoutKeyAndIncompleteRowKeys) {
  testing::expect_app_error([] { build_update_cell_sql(SqlStyle::Postgres, "t", {}, 1, "c", 2); },
                            AppErrorKind::VALID_001,
                            "The table has no primary key, so a single cell cannot be updated");
  // With two key columns, a bare value, a one-item array and an object without "b" each leave a
  // column with no value. Running such an update could touch more rows than the one meant.
  for (const Json& key : {Json(1), Json::array({1}), Json::object({{"a", 1}})}) {
    testing::expect_app_error(
        [&] {
          build_update_cell_sql(SqlStyle::Postgres, "t", {"a", "b"}, key, "c", 2);
        },
        AppErrorKind::VALID_001, "The row key must give a value for every primary-key column");
  }
}

TEST(DropObject, PerStyle) {
  EXPECT_EQ(build_drop_object_sql(SqlStyle::MySql, "shop", "sales_view", DropObjectType::View),
            std::vector<std::string>{"DROP VIEW IF EXISTS `shop`.`sales_view`"});
  // Postgres takes the schema from the dotted name, or "public" when there is no dot; the separate
  // schema argument leaves no trace in the text.
  EXPECT_EQ(build_drop_object_sql(SqlStyle::Postgres, "ignored", "s.m", DropObjectType::MaterializedView),
            std::vector<std::string>{"DROP MATERIALIZED VIEW IF EXISTS \"s\".\"m\""});
  EXPECT_EQ(build_drop_object_sql(SqlStyle::Postgres, "ignored", "t", DropObjectType::Table),
            std::vector<std::string>{"DROP TABLE IF EXISTS \"public\".\"t\""});
  EXPECT_EQ(build_drop_object_sql(SqlStyle::Sqlite, "main", "a.b", DropObjectType::Table),
            std::vector<std::string>{"DROP TABLE IF EXISTS \"a.b\""});
  // For SQL Server the argument before the name is the database, and "dbo" fills in as the schema.
  // With an empty database, as in the next case, neither is written.
  EXPECT_EQ(build_drop_object_sql(SqlStyle::SqlServer, "db", "p", DropObjectType::Procedure),
            std::vector<std::string>{"DROP PROCEDURE IF EXISTS [db].[dbo].[p]"});
  EXPECT_EQ(build_drop_object_sql(SqlStyle::SqlServer, "", "f", DropObjectType::Function),
            std::vector<std::string>{"DROP FUNCTION IF EXISTS [f]"});
  // The kind is refused before any style matters, so all four give the same message.
  for (SqlStyle style : {SqlStyle::MySql, SqlStyle::Postgres, SqlStyle::Sqlite, SqlStyle::SqlServer}) {
    testing::expect_app_error([&] { build_drop_object_sql(style, "s", "c", DropObjectType::Collection); },
                              AppErrorKind::VALID_001, "'collection' is not a SQL object kind");
  }
}

TEST(DropObject, SqlServerRefusesKindsItHasNot) {
  // Here an empty schema argument is fine because the dotted name brings its own.
  EXPECT_EQ(build_sql_server_drop_object_sql("", "sales.v", DropObjectType::View),
            std::vector<std::string>{"DROP VIEW IF EXISTS [sales].[v]"});
  testing::expect_app_error(
      [] { build_sql_server_drop_object_sql("dbo", "m", DropObjectType::MaterializedView); },
      AppErrorKind::VALID_001, "MSSQL cannot drop object of type 'materialized_view'");
  testing::expect_app_error([] { build_sql_server_drop_object_sql("dbo", "c", DropObjectType::Collection); },
                            AppErrorKind::VALID_001, "MSSQL cannot drop object of type 'collection'");
}

TEST(Truncate, PerStyleWithItsOptions) {
  const TruncateOptions all{true, true, true};
  EXPECT_EQ(build_truncate_sql(SqlStyle::Postgres, "x", "s.t", all),
            std::vector<std::string>{"TRUNCATE TABLE \"s\".\"t\" RESTART IDENTITY CASCADE"});
  // Only the first option is set and only CASCADE appears, so the first member is the cascade
  // switch.
  EXPECT_EQ(build_truncate_sql(SqlStyle::Postgres, "x", "t", {true, false, false}),
            std::vector<std::string>{"TRUNCATE TABLE \"public\".\"t\" CASCADE"});
  // The three statements must run in this order on one session, because MySQL keeps this setting
  // per session. Without the last one, foreign key checks would stay off for whatever runs there
  // next.
  EXPECT_EQ(build_truncate_sql(SqlStyle::MySql, "db", "t", all),
            (std::vector<std::string>{"SET FOREIGN_KEY_CHECKS=0", "TRUNCATE TABLE `db`.`t`",
                                      "SET FOREIGN_KEY_CHECKS=1"}));
  EXPECT_EQ(build_truncate_sql(SqlStyle::MySql, "db", "t", {}),
            std::vector<std::string>{"TRUNCATE TABLE `db`.`t`"});
  // SQLite has no TRUNCATE statement, so all rows are deleted instead, and the options add nothing
  // to the text.
  EXPECT_EQ(build_truncate_sql(SqlStyle::Sqlite, "main", "t\"x", all),
            std::vector<std::string>{"DELETE FROM \"t\"\"x\""});
  // The options leave no trace in the SQL Server text either.
  EXPECT_EQ(build_truncate_sql(SqlStyle::SqlServer, "db", "t", all),
            std::vector<std::string>{"TRUNCATE TABLE [db].[dbo].[t]"});
}

TEST(Insert, ColumnsAreTheUnionAndPlaceholdersCountAcrossRows) {
  // Row one has no "c" and a null "b"; row two has no "a". A missing value and a null are both
  // written as NULL without a placeholder, so the numbering runs on from $1 in the first row to $2
  // and $3 in the second.
  const InsertStatement statement = build_insert_sql(
      SqlStyle::Postgres, std::nullopt, "t",
      {Json::object({{"a", 1}, {"b", nullptr}}), Json::object({{"b", 2}, {"c", "x"}})}, std::nullopt);
  EXPECT_EQ(statement.sql,
            "INSERT INTO \"public\".\"t\" (\"a\", \"b\", \"c\") VALUES ($1, NULL, NULL), (NULL, $2, $3)");
  // Without column types the numbers are bound as text; the SQL Server case below gives a type for
  // "n" and gets integers.
  EXPECT_EQ(statement.params, (ParamList{p(std::string("1")), p(std::string("2")), p(std::string("x"))}));
  // Runs parallel to `params`, naming the column that each bound value belongs to.
  EXPECT_EQ(statement.param_columns, (std::vector<std::string>{"a", "b", "c"}));

  const InsertStatement sql_server =
      build_insert_sql(SqlStyle::SqlServer, "db", "s.t", {Json::object({{"n", 1}}), Json::object({{"n", 2}})},
                       ColumnTypeMap{{"n", "int"}});
  EXPECT_EQ(sql_server.sql, "INSERT INTO [db].[s].[t] ([n]) VALUES (@P1), (@P2)");
  EXPECT_EQ(sql_server.params, (ParamList{p(std::int64_t{1}), p(std::int64_t{2})}));
}

TEST(Insert, AConversionFailureNamesRowAndColumnAndBuildsNothing) {
  // Rows are counted from 1 in the message. The first row converts well, but the failure in the
  // second still refuses the whole statement.
  testing::expect_app_error(
      [] {
        build_insert_sql(SqlStyle::MySql, "db", "t", {Json::object({{"n", 1}}), Json::object({{"n", "4.2"}})},
                         ColumnTypeMap{{"n", "integer"}});
      },
      AppErrorKind::IMPORT_001, "row 2, column 'n': cannot convert \"4.2\" to integer");
  testing::expect_app_error(
      [] {
        // The object is refused even though it is empty and no column types are given.
        build_insert_sql(SqlStyle::MySql, "db", "t", {Json::object({{"o", Json::object()}})}, std::nullopt);
      },
      AppErrorKind::RES_003,
      "row 1, column 'o': cannot import a JSON object into a non-JSON column (native "
      "array/composite import is not supported yet)");
}

}  // namespace
}  // namespace quillmere
