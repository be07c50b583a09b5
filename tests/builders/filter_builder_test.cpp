/*
 * Checks the SQL that filter conditions turn into, as exact text for each SqlStyle. A condition
 * goes through render_filter_condition(), which yields a piece of the WHERE clause, yields
 * nothing, or throws for an unknown operator; build_filter_select_sql() quotes the names and joins
 * the pieces with AND. The last two tests cover the helpers that split a value into list items and
 * write the LIKE form of each style.
 */
#include "domain/database/filter_builder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/expect_app_error.h"

namespace quillmere {
namespace {

// Leaving out the value is not the same as passing a JSON null: without one, an operator that
// needs a value makes the condition drop out.
FilterCondition cond(std::string column, std::string op, std::optional<Json> value = std::nullopt) {
  return FilterCondition{std::move(column), std::move(op), std::move(value)};
}

// The column type decides whether a value is written bare or as a quoted literal. A column not
// listed here gets the quoted form.
const ColumnTypeMap kTypes{
    {"age", "int"}, {"tag", "int"}, {"price", "decimal(10,2)"}, {"flag", "boolean"}, {"name", "varchar(50)"}};

// An expected nullopt means the condition is left out of the statement, not that it failed.
struct ConditionCase {
  FilterCondition condition;
  std::optional<std::string> expected;
};

TEST(FilterCondition, SqlServerRenderingTable) {
  // LIKE text that brings its own % is kept, other text is wrapped: ann becomes '%ann%'. Text for
  // IN is split at commas and trimmed, empty items stay, and the items are quoted even for an int
  // column. An empty list drops the condition, as IN () is not valid SQL. For a decimal column,
  // 12.5 and -7 go in bare, while +7, 1e3, .5 and 1. stay quoted. True and 0 become TRUE and FALSE
  // for a boolean column, but yes stays text.
  const ConditionCase cases[] = {
      {cond("name", "NOT LIKE", "a%"), "CAST([name] AS nvarchar(max)) NOT LIKE 'a%'"},
      {cond("name", "LIKE", "O'Brien"), "CAST([name] AS nvarchar(max)) LIKE '%O''Brien%'"},
      {cond("tag", "IN", "a, b,,c "), "[tag] IN ('a', 'b', '', 'c')"},
      {cond("tag", "IN", Json::array()), std::nullopt},
      {cond("tag", "IN", 5), "[tag] IN (5)"},
      {cond("tag", "NOT IN", Json::array({1, "x"})), "[tag] NOT IN (1, 'x')"},
      {cond("price", "=", " 12.5 "), "[price] = 12.5"},
      {cond("price", "=", "-7"), "[price] = -7"},
      {cond("price", "=", "+7"), "[price] = '+7'"},
      {cond("price", "=", "1e3"), "[price] = '1e3'"},
      {cond("price", "=", ".5"), "[price] = '.5'"},
      {cond("price", "=", "1."), "[price] = '1.'"},
      {cond("flag", "=", "True"), "[flag] = TRUE"},
      {cond("flag", "<>", "0"), "[flag] <> FALSE"},
      {cond("flag", "=", "yes"), "[flag] = 'yes'"},
      {cond("name", "IS NULL", "ignored"), "[name] IS NULL"},
      {cond("name", "IS NOT NULL"), "[name] IS NOT NULL"},
      {cond("name", ">="), std::nullopt},
      {cond("unknown", "=", 5), "[unknown] = '5'"},
      {cond("a]b", "!=", Json::object({{"k", Json::array({1, 2})}})), "[a]]b] != '{\"k\":[1,2]}'"},
      {cond("name", "=", "Zoë"), "[name] = N'Zoë'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_filter_condition(SqlStyle::SqlServer, kTypes, c.condition), c.expected)
        << c.condition.column << " " << c.condition.op;
  }
}

TEST(FilterCondition, OperatorsOutsideTheFixedListAreRefused) {
  // The match is exact, so lower case and a trailing blank are refused as well. The operator is
  // written into the SQL unquoted, which is why it must come from a fixed list.
  for (const char* op : {"like", "= 1 OR 1=1 --", "", "==", "BETWEEN", "LIKE "}) {
    testing::expect_app_error(
        [&] { render_filter_condition(SqlStyle::MySql, std::nullopt, cond("name", op, "x")); },
        AppErrorKind::VALID_002, "Invalid parameter");
  }
  // An unknown operator fails without a value too; a known one without a value is dropped.
  testing::expect_app_error(
      [&] { render_filter_condition(SqlStyle::MySql, std::nullopt, cond("name", "bogus")); },
      AppErrorKind::VALID_002, "Invalid parameter");
  EXPECT_EQ(render_filter_condition(SqlStyle::MySql, std::nullopt, cond("name", "=")), std::nullopt);
}

TEST(FilterSelect, SqlServerStatement) {
  // The 5 is bare because the types passed in say age is an int.
  EXPECT_EQ(build_filter_select_sql(SqlStyle::SqlServer, std::nullopt, "people",
                                    std::vector{cond("name", "LIKE", "ann"), cond("age", "=", 5)},
                                    std::vector<std::string>{"id", "name"}, kTypes),
            "SELECT [id], [name] FROM [people] WHERE CAST([name] AS nvarchar(max)) LIKE '%ann%' "
            "AND [age] = 5");
  // With a database given, the schema dbo is filled in to make a three-part name. An empty column
  // list selects * just as a missing one does.
  EXPECT_EQ(build_filter_select_sql(SqlStyle::SqlServer, "shop", "people", std::nullopt,
                                    std::vector<std::string>{}, std::nullopt),
            "SELECT * FROM [shop].[dbo].[people]");
  // Both conditions drop out, and the WHERE keyword has to go with them.
  EXPECT_EQ(build_filter_select_sql(SqlStyle::SqlServer, std::nullopt, "people",
                                    std::vector{cond("name", "LIKE"), cond("tag", "IN", Json::array())},
                                    std::nullopt, std::nullopt),
            "SELECT * FROM [people]");
}

struct StyleCase {
  SqlStyle style;
  std::string expected;
};

TEST(FilterSelect, EveryStyleQuotesNamesWithQuotesDotsAndNonAscii) {
  const std::vector<FilterCondition> conditions{cond("na\"me`]", "LIKE", "ann"),
                                                cond("größe", "<", "O'Neil\\")};
  // Backslashes differ by style: MySQL doubles them, Postgres doubles them behind an E prefix, and
  // the others leave them single. Postgres and SQL Server split the table name at its dot, while
  // Sqlite and Other keep ta`ble.x as one name. Postgres and Sqlite leave the database name out.
  const StyleCase cases[] = {
      {SqlStyle::MySql,
       "SELECT * FROM `sh.op`.`ta``ble` WHERE `na\"me``]` LIKE '%ann%' AND `größe` < "
       "'O''Neil\\\\'"},
      {SqlStyle::Postgres,
       "SELECT * FROM \"ta`ble\".\"x\" WHERE \"na\"\"me`]\"::text ILIKE '%ann%' AND \"größe\" < "
       "E'O''Neil\\\\'"},
      {SqlStyle::Sqlite,
       "SELECT * FROM \"ta`ble.x\" WHERE LOWER(\"na\"\"me`]\") LIKE LOWER('%ann%') AND \"größe\" "
       "< 'O''Neil\\'"},
      {SqlStyle::SqlServer,
       "SELECT * FROM [sh.op].[ta`ble].[x] WHERE CAST([na\"me`]]] AS nvarchar(max)) LIKE '%ann%' "
       "AND [größe] < 'O''Neil\\'"},
      {SqlStyle::Other,
       "SELECT * FROM \"sh.op\".\"ta`ble.x\" WHERE LOWER(\"na\"\"me`]\") LIKE LOWER('%ann%') AND "
       "\"größe\" < 'O''Neil\\'"},
  };
  for (const auto& c : cases) {
    // MySQL gets a table name without a dot, to match its expected text above.
    const std::string table = c.style == SqlStyle::MySql ? "ta`ble" : "ta`ble.x";
    EXPECT_EQ(build_filter_select_sql(c.style, "sh.op", table, conditions, std::nullopt, std::nullopt),
              c.expected)
        << static_cast<int>(c.style);
  }
}

TEST(FilterValueList, SplitsTextAndKeepsOtherValuesWhole) {
  // One comma separates two empty items, and an empty text is still one item, so neither gives an
  // empty list.
  EXPECT_EQ(filter_value_list(","), (std::vector<Json>{"", ""}));
  EXPECT_EQ(filter_value_list(""), (std::vector<Json>{""}));
  // Trimming also covers Unicode blanks such as the no-break space and the ideographic space.
  EXPECT_EQ(filter_value_list("\u00a0a\u3000, b"), (std::vector<Json>{"a", "b"}));
  // Only the outer array is spread; an inner array stays one item.
  EXPECT_EQ(filter_value_list(Json::array({1, Json::array({2})})), (std::vector<Json>{1, Json::array({2})}));
  EXPECT_EQ(filter_value_list(Json::object({{"a", 1}})), (std::vector<Json>{Json::object({{"a", 1}})}));
  EXPECT_EQ(filter_value_list(nullptr), (std::vector<Json>{nullptr}));
}

TEST(LikeCondition, FormPerStyle) {
  // The operand is inserted as given, so a placeholder works as well as a literal.
  EXPECT_EQ(build_like_condition(SqlStyle::MySql, "`c`", true, "?"), "`c` NOT LIKE ?");
  // The cast to text lets the pattern apply to columns that are not text, and ILIKE ignores case.
  EXPECT_EQ(build_like_condition(SqlStyle::Postgres, "\"c\"", false, "$1"), "\"c\"::text ILIKE $1");
  EXPECT_EQ(build_like_condition(SqlStyle::Postgres, "\"c\"", true, "$1"), "\"c\"::text NOT ILIKE $1");
  EXPECT_EQ(build_like_condition(SqlStyle::SqlServer, "[c]", false, "@P1"),
            "CAST([c] AS nvarchar(max)) LIKE @P1");
  // Both sides are lowered, otherwise an upper-case pattern could not match the lowered column.
  EXPECT_EQ(build_like_condition(SqlStyle::Sqlite, "\"c\"", true, "?"), "LOWER(\"c\") NOT LIKE LOWER(?)");
}

}  // namespace
}  // namespace quillmere
