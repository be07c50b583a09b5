// The SQL Server provider's catalogue and cell costs against the scripted TDS peer in this
// process: load_schema of a database of 1,000 tables (the two listings, then five statements a
// table, one after another), and converting 1,000,000 result cells of mixed types.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "domain/database/database_schema.h"
#include "domain/database/query_result.h"
#include "peer/peer.h"
#include "providers/database/mssql/mssql_cells.h"
#include "providers/database/mssql/sql_server_provider.h"

namespace {

using namespace quillmere;
using nlohmann::json;

constexpr int kTables = 1000;

json text_columns(int n) {
  json columns = json::array();
  for (int i = 0; i < n; ++i) columns.push_back({{"name", "c"}, {"type", "nvarchar(128)"}});
  return columns;
}

json rule(const std::string& match, json columns, json rows) {
  return {{"match", match}, {"results", {{{"columns", std::move(columns)}, {"rows", std::move(rows)}}}}};
}

// The listings name 1,000 tables; every per-table statement (columns, key sets, foreign keys)
// gets the same four column rows.
json schema_script() {
  json tables = json::array();
  for (int i = 0; i < kTables; ++i) tables.push_back({"dbo", "t" + std::to_string(i), "USER_TABLE"});
  json column_rows = json::array();
  for (const char* name : {"id", "name", "price", "created"})
    column_rows.push_back({name, "nvarchar", "YES", nullptr, 1, 50, nullptr, nullptr});
  json columns = json::array();
  for (const char* type :
       {"nvarchar(128)", "nvarchar(128)", "varchar(3)", "nvarchar(4000)", "int", "int", "tinyint", "int"})
    columns.push_back({{"name", "c"}, {"type", type}});
  const json rules = {
      rule("SELECT 1", {{{"name", "x"}, {"type", "int"}}}, {{1}}),
      rule("SELECT s.name AS schema_name, t.name AS table_name, t.type_desc FROM sys.objects t JOIN "
           "sys.schemas s "
           "ON t.schema_id = s.schema_id WHERE t.type IN ('U', 'V') ORDER BY s.name, t.name",
           text_columns(3), tables),
      rule("SELECT ROUTINE_NAME, ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES ORDER BY ROUTINE_SCHEMA, "
           "ROUTINE_NAME",
           text_columns(2), json::array()),
      rule("*", columns, column_rows)};
  json connection = {{"login", {{"user", "qm"}, {"password", "qmpass"}}},
                     {"prelogin", {{"encryption", "not_supported"}}},
                     {"rules", rules}};
  return {{"connections", {connection}}};
}

void BM_LoadSchemaOf1000Tables(benchmark::State& state) {
  tdspeer::TdsPeer peer(schema_script());
  ProviderConnectionConfig config;
  SqlServerProvider provider(config);
  provider.connect_with_config(
      "sqlserver://qm:qmpass@127.0.0.1:" + std::to_string(peer.port()) + "?encrypt=off", config);
  for (auto _ : state) {
    const auto tables = provider.load_schema("qm");
    if (tables.size() != kTables || tables.back().columns.size() != 4) {
      state.SkipWithError("unexpected schema");
      break;
    }
    benchmark::DoNotOptimize(tables.data());
  }
  state.counters["tables/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTables, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadSchemaOf1000Tables)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 rows of ten cells: integers, bigints, text, money, numeric, datetime2, GUID, bit,
// float and a NULL.
void BM_ConvertMillionCells(benchmark::State& state) {
  using morvath::TdsColumn;
  using morvath::TdsColumnType;
  using morvath::TdsValue;
  const std::vector<TdsColumn> columns = {
      {.name = "id", .type = TdsColumnType::Int4},        {.name = "big", .type = TdsColumnType::Int8},
      {.name = "name", .type = TdsColumnType::NVarchar},  {.name = "amount", .type = TdsColumnType::Money},
      {.name = "price", .type = TdsColumnType::Numericn}, {.name = "at", .type = TdsColumnType::Datetime2},
      {.name = "key", .type = TdsColumnType::Guid},       {.name = "flag", .type = TdsColumnType::Bitn},
      {.name = "ratio", .type = TdsColumnType::Floatn},   {.name = "note", .type = TdsColumnType::NVarchar}};
  const std::vector<TdsValue> cells = {
      TdsValue::i32(42),
      TdsValue::i64(9007199254740993),
      TdsValue::string("customer name"),
      TdsValue::money(9223372036854775807),
      TdsValue::numeric(123456789, 2),
      TdsValue::datetime2({.days = 738000, .time = {.increments = 432001234567, .scale = 7}}),
      TdsValue::guid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
      TdsValue::bit(true),
      TdsValue::f64(0.125),
      TdsValue::string(std::nullopt)};
  constexpr int kRows = 100000;
  for (auto _ : state) {
    ResultRows rows;
    for (int r = 0; r < kRows; ++r) {
      for (std::size_t c = 0; c < columns.size(); ++c) mssql_add_cell(rows, columns[c], cells[c]);
      rows.end_row();
    }
    benchmark::DoNotOptimize(rows);
  }
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kRows * columns.size(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertMillionCells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
