/*
 * Checks the SQL text that asks a database for a table's columns, and the parsing of the answer
 * into ResultColumn values. The SQL tests compare strings per SqlStyle; the parsing tests build a
 * QueryResult by hand with rows() and compare it through expect_columns(). No database is
 * contacted, so the cell order in each test stands for what that style's describe statement
 * returns. The last tests cover reading integers from JSON cells, the log labels and the splitting
 * of dotted names.
 */
#include "domain/database/describe_columns.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/result_rows_json.h"

namespace quillmere {
namespace {

// Each inner list becomes one row. Rows may differ in length and mix cell types, which the
// short-row cases below depend on.
QueryResult rows(std::vector<std::vector<Json>> values) {
  QueryResult result;
  result.rows = testing::rows_of(Json(values));
  return result;
}

// Holds the column fields that differ between cases; the remaining ones are checked against fixed
// values in expect_columns().
struct Flags {
  std::string name;
  std::string type;
  bool nullable;
  bool primary_key;
  bool auto_increment;
};

void expect_columns(const std::vector<ResultColumn>& columns, const std::vector<Flags>& expected) {
  // A size mismatch has to stop here, because the loop indexes both lists with the same i. ASSERT
  // leaves this function only, not the test that called it.
  ASSERT_EQ(columns.size(), expected.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(columns[i].name, expected[i].name);
    EXPECT_EQ(columns[i].type, expected[i].type);
    EXPECT_EQ(columns[i].nullable, expected[i].nullable);
    EXPECT_EQ(columns[i].primary_key, expected[i].primary_key);
    EXPECT_EQ(columns[i].auto_increment, expected[i].auto_increment);
    // These four do not follow the described type: even an int column keeps ParamKind::String and
    // has no native type name.
    EXPECT_FALSE(columns[i].unique);
    EXPECT_EQ(columns[i].editability, Editability::Native);
    EXPECT_EQ(columns[i].kind, ParamKind::String);
    EXPECT_EQ(columns[i].native_type_name, std::nullopt);
  }
}

TEST(DescribeSql, PerStyle) {
  // The backtick is doubled, and the dot in t.x stays inside one quoted name instead of splitting
  // it.
  EXPECT_EQ(build_describe_sql(SqlStyle::MySql, "sh`op", "t.x"), "DESCRIBE `sh``op`.`t.x`");
  // A name without a dot falls back to schema public, and the database argument does not show up
  // in the text.
  EXPECT_EQ(build_describe_sql(SqlStyle::Postgres, "ignored", "orders"),
            "select column_name, data_type, is_nullable, column_default, character_maximum_length, "
            "numeric_precision, numeric_scale from information_schema.columns where table_schema "
            "= 'public' and table_name = 'orders' order by ordinal_position");
  // The split is at the first dot, so a.b.c means schema a and table b.c.
  EXPECT_NE(
      build_describe_sql(SqlStyle::Postgres, "", "a.b.c").find("table_schema = 'a' and table_name = 'b.c'"),
      std::string::npos);
  EXPECT_NE(build_describe_sql(SqlStyle::Postgres, "", "O'Neil").find("table_name = 'O''Neil'"),
            std::string::npos);
  // A backslash switches the literal to the E'' form, where both the backslash and the quote are
  // doubled.
  EXPECT_NE(
      build_describe_sql(SqlStyle::Postgres, "", "x\\' or 1=1 --").find("table_name = E'x\\\\'' or 1=1 --'"),
      std::string::npos);
  EXPECT_EQ(build_describe_sql(SqlStyle::SqlServer, "", "reports"),
            "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, CHARACTER_MAXIMUM_LENGTH, "
            "NUMERIC_PRECISION, NUMERIC_SCALE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = "
            "'dbo' AND TABLE_NAME = 'reports' ORDER BY ORDINAL_POSITION");
  // The N prefix is chosen per literal: Zoë needs it, sales does not.
  EXPECT_NE(build_describe_sql(SqlStyle::SqlServer, "", "sales.Zoë")
                .find("TABLE_SCHEMA = 'sales' AND TABLE_NAME = N'Zoë'"),
            std::string::npos);
  EXPECT_EQ(build_describe_sql(SqlStyle::Sqlite, "main", "it's"), "PRAGMA table_info('it''s')");
}

TEST(DescribeRows, MySql) {
  // A row that ends early is still a column: missing cells give an empty type, nullable true and
  // no flags. A third cell holding the number 1 is not the text NO, so that column stays nullable
  // too.
  expect_columns(
      parse_describe_columns(SqlStyle::MySql, rows({{"id", "int", "NO", "PRI", nullptr, "auto_increment"},
                                                    {"note", "text", "YES", "", nullptr, ""},
                                                    {"only"},
                                                    {"n", "int", 1}})),
      {{"id", "int", false, true, true},
       {"note", "text", true, false, false},
       {"only", "", true, false, false},
       {"n", "int", true, false, false}});
}

TEST(DescribeRows, Sqlite) {
  // Here the name is the second cell and the fourth is a not-null flag, so 1 gives nullable false.
  // The sixth cell marks a key for 1 as well as 2, and text digits count like numbers. Auto
  // increment comes from the type text. A row holding one cell has filled the first position, not
  // the name, so its name is empty.
  expect_columns(
      parse_describe_columns(SqlStyle::Sqlite, rows({{0, "id", "INTEGER", 1, nullptr, 1},
                                                     {1, "name", "TEXT", 0, nullptr, 0},
                                                     {2, "code", "integer autoincrement", "1", nullptr, "2"},
                                                     {"only"}})),
      {{"id", "INTEGER", false, true, false},
       {"name", "TEXT", true, false, false},
       {"code", "integer autoincrement", false, true, true},
       {"", "", true, false, false}});
}

TEST(DescribeRows, InformationSchemaStyles) {
  // Both styles share one row layout. It has no key cell, so primary_key stays false, while the
  // nextval default marks the column as auto increment.
  for (SqlStyle style : {SqlStyle::Postgres, SqlStyle::SqlServer}) {
    expect_columns(
        parse_describe_columns(
            style, rows({{"id", "integer", "NO", "nextval('t_id_seq'::regclass)", nullptr}, {"only"}})),
        {{"id", "integer", false, false, true}, {"only", "", true, false, false}});
  }
}

TEST(JsonValueAsI64, IntegersAndPlainDecimalTextOnly) {
  const Json ok[] = {Json(7), Json(-7), Json("12"), Json("+12"), Json("-12")};
  const std::int64_t expected[] = {7, -7, 12, 12, -12};
  for (std::size_t i = 0; i < std::size(ok); ++i) EXPECT_EQ(json_value_as_i64(&ok[i]), expected[i]);
  // The large number is 2^64 - 1, which does not fit a signed 64-bit integer and must not wrap to
  // -1. Blanks, a lone sign, a double sign and fractions are refused rather than partly read.
  for (const Json& value : {Json(" 1"), Json("1.0"), Json("+"), Json("+-1"), Json(1.5),
                            Json(18446744073709551615ull), Json(nullptr), Json("")}) {
    EXPECT_EQ(json_value_as_i64(&value), std::nullopt) << value.dump();
  }
  EXPECT_EQ(json_value_as_i64(nullptr), std::nullopt);
}

TEST(TableInfoLabels, NamesUnchanged) {
  const StructureLogLabels labels = build_table_info_sql("sh`op", "t");
  // The backtick is not doubled here, unlike in build_describe_sql(): this is a label, not a
  // quoted name.
  EXPECT_EQ(labels.structure, "SHOW FULL COLUMNS, INDEXES, FOREIGN KEYS FROM `sh`op`.`t`");
  EXPECT_EQ(labels.table_info, "-- TABLE INFO: t");
  EXPECT_EQ(split_qualified_name("a.b.c"), (std::pair<std::string, std::string>{"a", "b.c"}));
  EXPECT_EQ(split_qualified_name("plain"), (std::pair<std::string, std::string>{"dbo", "plain"}));
}

}  // namespace
}  // namespace quillmere
