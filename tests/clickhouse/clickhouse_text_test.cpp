#include <gtest/gtest.h>

#include <map>

#include "providers/database/clickhouse/provider/connection_string.h"
#include "providers/database/clickhouse/provider/filters.h"
#include "providers/database/clickhouse/provider/mutations.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/clickhouse/provider/stream_rules.h"
#include "providers/database/clickhouse/provider/type_registry.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

TEST(ClickHouseTypeRegistry, DescribesWrappedAndPlainTypes) {
  struct Case {
    const char* text;
    const char* type_text;
    bool nullable;
    Editability editability;
    ColumnValueKind kind;
  };
  const Case cases[] = {
      {"Nullable(Int32)", "Int32", true, Editability::Native, ParamKind::Int32},
      {"LowCardinality(Nullable(String))", "String", true, Editability::Native, ParamKind::String},
      {"Nullable(LowCardinality(String))", "String", true, Editability::Native, ParamKind::String},
      {"nullable(uint64)", "uint64", true, Editability::Native, ParamKind::Int64},
      {"Nullable (String)", "Nullable (String)", false, Editability::Degraded, ParamKind::String},
      {"DateTime64(3, 'UTC')", "DateTime64(3, 'UTC')", false, Editability::Native, ParamKind::Datetime},
      {"Decimal(18, 4)", "Decimal(18, 4)", false, Editability::Native, ParamKind::Decimal},
      {"FixedString(16)", "FixedString(16)", false, Editability::Native, ParamKind::String},
      {"Array(Nullable(String))", "Array(Nullable(String))", false, Editability::Degraded, std::nullopt},
      {"Map(String, UInt64)", "Map(String, UInt64)", false, Editability::Degraded, std::nullopt},
      {"Tuple(a Int32, b String)", "Tuple(a Int32, b String)", false, Editability::Degraded, std::nullopt},
      {"AggregateFunction(sum, UInt64)", "AggregateFunction(sum, UInt64)", false, Editability::Degraded,
       ParamKind::String},
      {"Nothing", "Nothing", false, Editability::Degraded, ParamKind::String},
      {"", "", false, Editability::Degraded, ParamKind::String},
      {"  Int64  ", "Int64", false, Editability::Native, ParamKind::Int64},
      {"UInt32", "UInt32", false, Editability::Native, ParamKind::Int64},
      {"UInt8", "UInt8", false, Editability::Native, ParamKind::Int32},
      {"Nullable(Int32", "Nullable(Int32", false, Editability::Degraded, ParamKind::String},
  };
  for (const Case& c : cases) {
    const ClickHouseTypeInfo info = describe_clickhouse_type(c.text);
    EXPECT_EQ(info.type_text, c.type_text) << c.text;
    EXPECT_EQ(info.nullable, c.nullable) << c.text;
    EXPECT_EQ(info.editability, c.editability) << c.text;
    EXPECT_EQ(info.kind, c.kind) << c.text;
  }
  EXPECT_EQ(clickhouse_base_type_name("(x"), "");
}

TEST(ClickHouseQuoting, QuotesAndSplitsNames) {
  EXPECT_EQ(quote_clickhouse_table("", "events"), "`events`");
  EXPECT_EQ(quote_clickhouse_table("analytics", "events"), "`analytics`.`events`");
  EXPECT_EQ(quote_clickhouse_table("analytics", "logs.events"), "`logs`.`events`");
  EXPECT_EQ(quote_clickhouse_table("analytics", "`a.b`"), "`analytics`.`\\`a.b\\``");
  EXPECT_EQ(unquote_identifier("  \"a\"\"b\"  "), "a\"b");
  EXPECT_EQ(unquote_identifier("`"), "`");
  EXPECT_EQ(quote_clickhouse_identifier("a`b\\"), "`a\\`b\\\\`");
  EXPECT_EQ(quote_clickhouse_identifier(""), "``");
  EXPECT_EQ(escape_string_literal("o'brien\\"), "o\\'brien\\\\");
  EXPECT_EQ(split_qualified_name("\"x.y\""), std::nullopt);
}

TEST(ClickHouseConnectionString, ReadsTheDocumentedForms) {
  auto e = parse_clickhouse_connection_string("https://u%40x@dbhost:8443/?database=an%20db");
  EXPECT_EQ(e.user, "u@x");
  EXPECT_EQ(e.password, std::nullopt);
  EXPECT_EQ(e.database, "an db");
  EXPECT_EQ(e.base_url, "https://dbhost:8443/");
  e = parse_clickhouse_connection_string("http://u:p%3Aq@dbhost:8123");
  EXPECT_EQ(e.user, "u");
  EXPECT_EQ(e.password, "p:q");
  e = parse_clickhouse_connection_string("http://a@b@dbhost:8123");
  EXPECT_EQ(e.user, "a@b");
  EXPECT_EQ(e.base_url, "http://dbhost:8123");
  e = parse_clickhouse_connection_string("http://dbhost/?x=1&database=first&database=second");
  EXPECT_EQ(e.database, "first");
  EXPECT_EQ(parse_clickhouse_connection_string("http://dbhost/?database=").database, "");
  EXPECT_EQ(parse_clickhouse_connection_string("http://%zz@dbhost").user, "%zz");

  for (const char* bad : {"HTTP://dbhost:8123", "ftp://dbhost", "dbhost:8123"}) {
    testing::expect_app_error([&] { parse_clickhouse_connection_string(bad); }, AppErrorKind::CONN_001,
                              "ClickHouse connection string must start with http:// or https://");
  }
  for (const char* bad : {"http://", "http://user@?database=x", "http://user:pw@"}) {
    testing::expect_app_error([&] { parse_clickhouse_connection_string(bad); }, AppErrorKind::CONN_001,
                              "ClickHouse connection string is missing a host");
  }
}

TEST(ClickHouseConnectionString, SwitchesTheDatabasePair) {
  EXPECT_EQ(clickhouse_with_database("http://h:1/?database=old&max_result_rows=10", "new"),
            "http://h:1/?max_result_rows=10&database=new");
  EXPECT_EQ(clickhouse_with_database("http://h:1", "new"), "http://h:1?database=new");
  EXPECT_EQ(clickhouse_with_database("http://h:1/?database=a", "x&y z"), "http://h:1/?database=x%26y%20z");
}

TEST(ClickHouseBinding, ReplacesOnlyPlaceholdersOutsideLiteralsAndComments) {
  EXPECT_EQ(bind_placeholders("SELECT * FROM t WHERE a = ? AND b = '?' -- ?", {{std::int32_t{5}}}),
            "SELECT * FROM t WHERE a = 5 AND b = '?' -- ?");
  EXPECT_EQ(bind_placeholders("SELECT 'it''s ?', 'a\\'?', `?`, /* ? */ # ?\n ?", {{std::string("x")}}),
            "SELECT 'it''s ?', 'a\\'?', `?`, /* ? */ # ?\n 'x'");
  EXPECT_EQ(bind_placeholders("SELECT '?'", {}), "SELECT '?'");
  testing::expect_app_error(
      [] { bind_placeholders("SELECT 1 ? 2 : 3", {}); }, AppErrorKind::VALID_001,
      "ClickHouse mutation placeholder/param count mismatch: 1 `?` placeholder(s) for 0 "
      "param(s)");
  testing::expect_app_error(
      [] { bind_placeholders("SELECT 1", {{true}}); }, AppErrorKind::VALID_001,
      "ClickHouse mutation placeholder/param count mismatch: 0 `?` placeholder(s) for 1 "
      "param(s)");
}

// The literals written first are quoted runs to the binding that follows: a "?" inside one stays.
TEST(ClickHouseBinding, WritesChosenPlaceholdersAsLiteralsAndBindsTheRest) {
  const std::string partly = write_placeholder_literals(
      "INSERT INTO `t?` (a, b, c) VALUES (?, ?, ?), (?, '?', ?)", {{1, "(1, 'x\\'?')"}, {3, "[('?', 2)]"}});
  EXPECT_EQ(partly, "INSERT INTO `t?` (a, b, c) VALUES (?, (1, 'x\\'?'), ?), ([('?', 2)], '?', ?)");
  EXPECT_EQ(bind_placeholders(partly, {{std::int32_t{1}}, {std::string("y")}, {true}}),
            "INSERT INTO `t?` (a, b, c) VALUES (1, (1, 'x\\'?'), 'y'), ([('?', 2)], '?', 1)");
}

TEST(ClickHouseBinding, WritesEachKindAsALiteral) {
  using namespace std::chrono;
  const std::pair<TypedParam, const char*> cases[] = {
      {{std::monostate{}}, "NULL"},
      {{true}, "1"},
      {{std::int64_t{-42}}, "-42"},
      {{0.1}, "0.1"},
      {{1e21}, "1000000000000000000000"},
      {{1.7976931348623157e308}, "1.7976931348623157e+308"},
      {{-2.2250738585072014e-308}, "-2.2250738585072014e-308"},
      {{std::nan("")}, "NaN"},
      {{-INFINITY}, "-inf"},
      {{std::string("O'Brien\\")}, "'O\\'Brien\\\\'"},
      {{ParamBytes{{0x00, 0xff}}}, "unhex('00ff')"},
      {{ParamDecimal{" -12.50 "}}, "-12.50"},
      {{ParamDate{year_month_day{year{2024}, month{3}, day{9}}}}, "'2024-03-09'"},
      {{ParamArray{}}, "[]"},
      {{ParamArray{{{std::string("x")}, {std::monostate{}}}}}, "['x', NULL]"},
      {{ParamJson{Json{{"a", "it's"}}}}, "'{\"a\":\"it\\'s\"}'"},
      {{ParamTime{hours{13} + minutes{5} + seconds{9} + milliseconds{250}}}, "'13:05:09.250'"},
      {{ParamDatetime{local_days{year{2024} / 3 / 9} + hours{1}, minutes{-150}}},
       "'2024-03-09T01:00:00-02:30'"},
      {{ParamUuid{
           {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00}}},
       "'123e4567-e89b-12d3-a456-426614174000'"},
      {{ParamInet{"10.0.0.0/8"}}, "'10.0.0.0/8'"},
  };
  for (const auto& [param, literal] : cases) EXPECT_EQ(format_param_literal(param), literal);
  for (const char* bad : {"", "1e5", "1.2.3", "12a", "+"}) {
    testing::expect_app_error([&] { format_param_literal({ParamDecimal{bad}}); }, AppErrorKind::RES_002,
                              "ClickHouse does not support param kind Decimal");
  }
}

TEST(ClickHouseMutations, RewritesPlainUpdatesAndDeletes) {
  std::vector<std::pair<std::string, std::string>> asked;
  std::map<std::string, std::string> engines = {
      {"db.t", "ReplicatedMergeTree"}, {"db.m", "Memory"}, {"default.t", "MergeTree"}};
  const TableEngineLookup lookup = [&](const std::string& database, const std::string& table) {
    asked.emplace_back(database, table);
    const auto it = engines.find(database + "." + table);
    return it == engines.end() ? std::string() : it->second;
  };
  EXPECT_EQ(rewrite_mutation("UPDATE t SET a = ?, b = 2 WHERE id = ?;", std::nullopt, lookup),
            "ALTER TABLE t UPDATE a = ?, b = 2 WHERE id = ?");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(rewrite_mutation("DELETE FROM db.t WHERE x = 1", std::nullopt, lookup),
            "DELETE FROM db.t WHERE x = 1");
  EXPECT_EQ(rewrite_mutation("DELETE FROM db.m WHERE x = 1", std::nullopt, lookup),
            "ALTER TABLE db.m DELETE WHERE x = 1");
  EXPECT_EQ(rewrite_mutation("DELETE FROM gone WHERE x = 1", std::string("db"), lookup),
            "ALTER TABLE gone DELETE WHERE x = 1");
  EXPECT_EQ(asked.back(), std::make_pair(std::string("db"), std::string("gone")));
  EXPECT_EQ(rewrite_mutation("delete from `t` where x = 'a;b'", std::nullopt, lookup),
            "DELETE FROM `t` WHERE x = 'a;b'");
  for (const char* unchanged :
       {"UPDATE t SET a = 1", "UPDATE t SET a = 1 FROM u WHERE u.id = t.id", "UPDATE t x SET a = 1 WHERE b",
        "UPDATE t SET a = 1 WHERE b; UPDATE t SET a = 2 WHERE b", "DELETE FROM t",
        "DELETE t FROM t WHERE a = 1", "DELETE FROM t AS x WHERE a = 1", "SELECT 1",
        "UPDATE t SET a = 1 WHERE b RETURNING a", "UPDATE 'unclosed"}) {
    EXPECT_EQ(rewrite_mutation(unchanged, std::nullopt, lookup), std::nullopt) << unchanged;
  }
}

TEST(ClickHouseStreamRules, FallsBackForOwnFormatsAndSettings) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT * FROM t FORMAT CSV", true},
      {"SELECT * FROM t SETTINGS readonly = 1", true},
      {"SELECT 1; SELECT 2", false},
      {"SELECT format FROM t", false},
      {"SELECT x AS format FROM t", false},
      {"SELECT (SELECT 1 FORMAT CSV)", false},
      {"SELECT 'readonly'", false},
      {"SELECT 'unclosed", true},
      {"SELECT 1", false},
  };
  for (const auto& [sql, fallback] : cases) EXPECT_EQ(stream_fallback_wanted(sql), fallback) << sql;
}

TEST(ClickHouseStreamRules, ReadsRefusalsInBothErrorForms) {
  EXPECT_TRUE(
      settings_refused("Code: 164. DB::Exception: Cannot modify 'readonly' setting in readonly mode"));
  EXPECT_TRUE(
      settings_refused("Code: 115, e.displayText() = DB::Exception: Unknown setting "
                       "http_write_exception_in_output_format, e.what() = DB::Exception"));
  EXPECT_TRUE(settings_refused("Code: 452. DB::Exception: Setting readonly shouldn't be changed"));
  EXPECT_FALSE(settings_refused("Code: 60. DB::Exception: Table default.t does not exist."));
  EXPECT_FALSE(settings_refused("Code: 115. DB::Exception: Unknown setting max_memory_usage_x"));
}

TEST(ClickHouseFilters, RendersEveryFilterOperator) {
  const std::map<std::string, std::string> types = {{"c", "UInt64"}, {"n", "Nullable(UInt64)"}};
  const std::optional<std::map<std::string, std::string>> typed = types;
  struct Case {
    FilterCondition condition;
    std::optional<std::string> sql;
  };
  const Case cases[] = {
      {{"c", "=", Json("42")}, "`c` = 42"},
      {{"n", "=", Json("42")}, "`n` = '42'"},
      {{"c", "=", Json("4x")}, "`c` = '4x'"},
      {{"c", ">=", Json(7)}, "`c` >= 7"},
      {{"s", "!=", Json("o'b")}, "`s` != 'o\\'b'"},
      {{"s", "IS NULL", std::nullopt}, "`s` IS NULL"},
      {{"s", "IS NOT NULL", std::nullopt}, "`s` IS NOT NULL"},
      {{"c", "IN", Json("1, 2,x")}, "`c` IN (1, 2, 'x')"},
      {{"s", "NOT LIKE", Json("ab")}, "`s` NOT LIKE '%ab%'"},
      {{"s", "=", std::nullopt}, std::nullopt},
      {{"s", "=", Json(nullptr)}, "`s` = NULL"},
      {{"s", "=", Json::array({1})}, "`s` = '[1]'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_clickhouse_filter(c.condition, typed), c.sql) << c.condition.op;
  testing::expect_app_error(
      [&] {
        render_clickhouse_filter({"s", "; DROP", Json(1)}, typed);
      },
      AppErrorKind::VALID_002, "Invalid parameter");
}

}  // namespace
}  // namespace quillmere
