#include "providers/database/oracle/oracle_edit_statements.h"

#include <gtest/gtest.h>

#include "support/expect_app_error.h"

using namespace quillmere;
using nlohmann::json;
using quillmere::testing::expect_app_error;

namespace {

TEST(OracleEditStatements, NamesAreCutAtTheFirstDotAndQuotedPartByPart) {
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"HR.EMPLOYEES", "\"HR\".\"EMPLOYEES\""},
      {"EMPLOYEES", "\"EMPLOYEES\""},
      {"hr.a.b", "\"hr\".\"a.b\""},
      {".T", "\"T\""},
      {"O\"x.T\"y", "\"O\"\"x\".\"T\"\"y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_oracle_name(c.name), c.quoted) << c.name;
}

TEST(OracleEditStatements, SelectTruncateDropAndRename) {
  EXPECT_EQ(build_oracle_table_select("HR.EMP", std::vector<FilterCondition>{{"NAME", "=", json("O'B")}},
                                      std::vector<std::string>{"ID", "NAME"}, std::nullopt),
            "SELECT \"ID\", \"NAME\" FROM \"HR\".\"EMP\" WHERE \"NAME\" = 'O''B'");
  EXPECT_EQ(build_oracle_truncate_sql("HR.EMP"), (std::vector<std::string>{"TRUNCATE TABLE \"HR\".\"EMP\""}));
  const struct {
    DropObjectType kind;
    const char* sql;
  } drops[] = {
      {DropObjectType::View, "DROP VIEW \"HR\".\"V\""},
      {DropObjectType::Table, "DROP TABLE \"HR\".\"V\""},
      {DropObjectType::MaterializedView, "DROP MATERIALIZED VIEW \"HR\".\"V\""},
      {DropObjectType::Function, "DROP FUNCTION \"HR\".\"V\""},
      {DropObjectType::Procedure, "DROP PROCEDURE \"HR\".\"V\""},
  };
  for (const auto& d : drops)
    EXPECT_EQ(build_oracle_drop_object_sql(d.kind, "HR.V"), std::vector<std::string>{d.sql});
  expect_app_error([] { build_oracle_drop_object_sql(DropObjectType::Collection, "HR.V"); },
                   AppErrorKind::VALID_001, "Oracle cannot drop object of type 'collection'");
  EXPECT_EQ(build_oracle_rename_table_sql("hr.Old", "New.Name"),
            "ALTER TABLE \"hr\".\"Old\" RENAME TO \"New.Name\"");
}

TEST(OracleEditStatements, CellUpdateBindsTheValueThenEachKeyColumn) {
  const UpdateCellStatement single =
      build_oracle_update_cell_sql("HR.EMP", {"EMP_NO"}, json(7), "NAME", json("x"));
  EXPECT_EQ(single.sql, "UPDATE \"HR\".\"EMP\" SET \"NAME\" = :1 WHERE \"EMP_NO\" = :2");
  ASSERT_EQ(single.params.size(), 2u);
  EXPECT_EQ(single.params[0].name, "value");
  EXPECT_EQ(single.params[0].value, json("x"));
  EXPECT_EQ(single.params[1].name, "EMP_NO");
  EXPECT_EQ(single.params[1].value, json(7));

  const UpdateCellStatement composite = build_oracle_update_cell_sql(
      "EMP", {"A", "B", "C"}, json{{"A", 1}, {"B", nullptr}, {"C", "z"}}, "N", json(nullptr));
  EXPECT_EQ(composite.sql, "UPDATE \"EMP\" SET \"N\" = :1 WHERE \"A\" = :2 AND \"B\" IS NULL AND \"C\" = :3");
  ASSERT_EQ(composite.params.size(), 3u);
  EXPECT_EQ(composite.params[2].name, "C");

  expect_app_error([] { build_oracle_update_cell_sql("EMP", {}, json(1), "N", json(2)); },
                   AppErrorKind::VALID_001,
                   "The table has no primary key, so a single cell cannot be updated");
}

TEST(OracleEditStatements, OneRowIsInsertIntoAndSeveralAreInsertAll) {
  const InsertStatement one = build_oracle_insert_rows("HR.T", {json{{"A", 1}, {"B", "x"}}});
  EXPECT_EQ(one.sql, "INSERT INTO \"HR\".\"T\" (\"A\", \"B\") VALUES (:1, :2)");
  EXPECT_EQ(one.params, (ParamList{TypedParam{std::int64_t{1}}, TypedParam{std::string("x")}}));

  // The second row adds a column: both INTO clauses list both, the first row's gap is NULL.
  const InsertStatement two =
      build_oracle_insert_rows("T", {json{{"A", true}}, json{{"A", 2.5}, {"B", {1, 2}}}});
  EXPECT_EQ(
      two.sql,
      "INSERT ALL INTO \"T\" (\"A\", \"B\") VALUES (:1, NULL) INTO \"T\" (\"A\", \"B\") VALUES (:2, :3) "
      "SELECT 1 FROM DUAL");
  EXPECT_EQ(two.params, (ParamList{TypedParam{true}, TypedParam{2.5}, TypedParam{std::string("[1,2]")}}));
  EXPECT_EQ(two.param_columns, (std::vector<std::string>{"A", "A", "B"}));
}

TEST(OracleEditStatements, InsertNumbersBindByRange) {
  const struct {
    json value;
    TypedParam bound;
  } cases[] = {
      {json(std::int64_t{-5}), TypedParam{std::int64_t{-5}}},
      {json(std::uint64_t{9223372036854775807ull}), TypedParam{std::int64_t{9223372036854775807ll}}},
      {json(std::uint64_t{9223372036854775808ull}), TypedParam{9223372036854775808.0}},
      {json(1.0), TypedParam{1.0}},
      {json{{"k", "v"}}, TypedParam{std::string("{\"k\":\"v\"}")}},
  };
  for (const auto& c : cases) {
    const InsertStatement statement = build_oracle_insert_rows("T", {json{{"A", c.value}}});
    EXPECT_EQ(statement.params, ParamList{c.bound}) << c.value.dump();
  }
}

TEST(OracleEditStatements, InsertRefusesNoRowsAndNonObjects) {
  expect_app_error([] { build_oracle_insert_rows("T", {}); }, AppErrorKind::VALID_001,
                   "Oracle insert needs at least one row");
  expect_app_error([] { build_oracle_insert_rows("T", {json(1)}); }, AppErrorKind::VALID_001,
                   "Each inserted row must be a JSON object");
}

}  // namespace
