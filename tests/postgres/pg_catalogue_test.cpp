// Structure, DDL and routine DDL of a fixture schema against golden files, and the listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "domain/database/query_result.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "domain/database/table_structure_json.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_structure_sql.h"
#include "providers/database/postgres/pg_table_listing.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

std::string fixture_path(const std::string& name) {
  return std::string(QM_SOURCE_DIR) + "/tests/fixtures/postgres/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class PgCatalogue : public testing::PgProviderTest {
 protected:
  void SetUp() override {
    PgProviderTest::SetUp();
    if (!provider_) return;
    const std::string script = read_file(fixture_path("catalogue_schema.sql"));
    std::size_t start = 0;
    for (std::size_t end = script.find(";\n"); end != std::string::npos; end = script.find(";\n", start)) {
      std::string statement = script.substr(start, end - start);
      start = end + 2;
      if (statement.find_first_not_of(" \n") == std::string::npos) continue;
      provider_->execute_write(statement, {});
    }
  }

  // The text with the test's own schema written as {schema}, compared with (or, with
  // QM_UPDATE_GOLDEN=1, written to) the golden file.
  void expect_golden(std::string actual, const std::string& golden) {
    replace_all(actual, schema(), "{schema}");
    const std::string path = fixture_path(golden);
    if (const char* update = std::getenv("QM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
      std::ofstream(path) << actual;
      return;
    }
    EXPECT_EQ(actual, read_file(path)) << golden;
  }

  // The structure reads take the connection's database and a schema-qualified name.
  static constexpr const char* kDatabase = "qm";
  std::string in_schema(const std::string& name) const { return schema() + "." + name; }

  void expect_structure_golden(const std::string& table, const std::string& golden) {
    Json value = table_structure_to_value(provider_->get_table_structure(kDatabase, in_schema(table)));
    // Sizes and the owner depend on the server, not on the schema.
    value["data"]["tableProperties"]["dataSize"] = nullptr;
    value["data"]["tableProperties"]["owner"] = nullptr;
    expect_golden(value.dump(2) + "\n", golden);
  }
};

TEST_F(PgCatalogue, StructureMatchesTheGoldens) {
  expect_structure_golden("customers", "structure_customers.json");
  expect_structure_golden("orders", "structure_orders.json");
  expect_structure_golden("countdown", "structure_countdown.json");
  const auto view =
      std::get<RelationalStructure>(provider_->get_table_structure(kDatabase, in_schema("open_orders")).data);
  EXPECT_FALSE(view.is_editable);
  EXPECT_EQ(view.columns.size(), 2u);
  EXPECT_TRUE(view.indexes.empty());
  // The database argument is the connection's own and never names the schema.
  EXPECT_EQ(provider_->get_table_structure(std::nullopt, in_schema("orders")),
            provider_->get_table_structure(kDatabase, in_schema("orders")));
  expect_app_error([&] { provider_->get_table_structure(schema(), "orders"); }, AppErrorKind::RES_001,
                   "Table 'orders' not found in schema 'public'");
}

TEST_F(PgCatalogue, DdlMatchesTheGoldens) {
  for (const char* table : {"customers", "orders", "countdown", "open_orders", "order_counts"}) {
    expect_golden(provider_->get_table_ddl(kDatabase, in_schema(table)),
                  std::string("ddl_") + table + ".sql");
  }
}

TEST_F(PgCatalogue, RoutineDdlMatchesTheGoldens) {
  expect_golden(provider_->get_routine_ddl(kDatabase, in_schema("order_total"), "function", std::nullopt),
                "routine_order_total.sql");
  expect_golden(
      provider_->get_routine_ddl(kDatabase, in_schema("order_total(integer)"), "function", "integer, text"),
      "routine_order_total_text.sql");
  EXPECT_NE(provider_->get_routine_ddl(kDatabase, in_schema("archive_orders"), "procedure", std::nullopt)
                .find("PROCEDURE"),
            std::string::npos);
  expect_app_error(
      [&] { provider_->get_routine_ddl(kDatabase, in_schema("order_total"), "function", "text"); },
      AppErrorKind::QUERY_001, "Routine 'order_total' not found in schema '" + schema() + "'");
}

TEST_F(PgCatalogue, AMissingTableIsNotFound) {
  const std::string message = "Table 'nothing' not found in schema '" + schema() + "'";
  expect_app_error([&] { provider_->get_table_structure(kDatabase, in_schema("nothing")); },
                   AppErrorKind::RES_001, message);
  expect_app_error([&] { provider_->get_table_ddl(kDatabase, in_schema("nothing")); }, AppErrorKind::RES_001,
                   message);
  EXPECT_FALSE(provider_->get_table_properties(schema(), "nothing"));
  EXPECT_TRUE(provider_->get_table_columns(schema(), "nothing").empty());
}

TEST_F(PgCatalogue, ListingsSizesAndEstimates) {
  std::vector<std::string> listed;
  for (const TableListEntry& entry : provider_->list_tables(std::nullopt, false)) {
    EXPECT_NE(entry.schema, "pg_catalog");
    if (entry.schema == schema()) {
      listed.push_back(entry.type + " " + entry.name + (entry.signature ? "(" + *entry.signature + ")" : ""));
    }
  }
  // Ordered by schema and name; overloads of one name come in the server's order.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "FUNCTION order_total(integer)", "FUNCTION order_total(integer, text)",
                        "FUNCTION touch()", "MATERIALIZED VIEW order_counts", "PROCEDURE archive_orders()",
                        "TABLE countdown", "TABLE customers", "TABLE orders", "VIEW open_orders"}));
  bool system_seen = false;
  for (const TableListEntry& entry : provider_->list_tables_tracked(QueryId{"listing"}, std::nullopt, true)) {
    if (entry.schema == "pg_catalog") system_seen = entry.is_system;
  }
  EXPECT_TRUE(system_seen);
  const TableInfo info = provider_->get_table_info(schema(), "orders");
  EXPECT_EQ(info.type, "TABLE");
  EXPECT_TRUE(info.size);
  EXPECT_FALSE(provider_->get_table_info(schema(), "ORDERS").size);
  // Never analysed: the server has no estimate (reltuples -1), which is not an estimate of 0.
  EXPECT_EQ(provider_->estimate_table_row_count(schema(), "ORDERS"), std::nullopt);
  EXPECT_FALSE(provider_->estimate_table_row_count(schema(), "nothing"));
}

// Names match without regard to case; a table of exactly the name asked is the one estimated.
TEST_F(PgCatalogue, RowEstimatesPreferTheExactNameAndIgnoreCaseOtherwise) {
  provider_->execute_write(
      "CREATE TABLE " + in_schema("\"Tall\"") + " AS SELECT g FROM generate_series(1, 50) g", {});
  provider_->execute_write("CREATE TABLE " + in_schema("tall") + " AS SELECT g FROM generate_series(1, 3) g",
                           {});
  provider_->execute_write(
      "CREATE TABLE " + in_schema("\"Only\"") + " AS SELECT g FROM generate_series(1, 7) g", {});
  provider_->execute_write(
      "ANALYZE " + in_schema("\"Tall\"") + ", " + in_schema("tall") + ", " + in_schema("\"Only\""), {});
  EXPECT_EQ(provider_->estimate_table_row_count(schema(), "Tall"), 50);
  EXPECT_EQ(provider_->estimate_table_row_count(schema(), "tall"), 3);
  EXPECT_EQ(provider_->estimate_table_row_count(schema(), "only"), 7);
  std::string upper_schema = schema();
  for (char& c : upper_schema) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(provider_->estimate_table_row_count(upper_schema, "ONLY"), 7);
}

TEST_F(PgCatalogue, TableColumnsCarryTheirKeys) {
  const std::vector<ColumnInfo> columns = provider_->get_table_columns(schema(), "orders");
  ASSERT_EQ(columns.size(), 7u);
  EXPECT_TRUE(columns[0].is_primary_key && columns[0].is_unique);
  EXPECT_TRUE(columns[1].is_foreign_key);
  EXPECT_FALSE(columns[2].nullable);
  EXPECT_EQ(columns[3].data_type, "numeric(10,2)");
  EXPECT_EQ(provider_->get_table_columns(std::nullopt, schema() + ".customers").size(), 3u);
}

// Each flavour's catalogue statements, run on the server: the listing leaves out the system schemas
// and what the engine lacks (Redshift has no materialized views or routines to list), and the
// structure statements answer for the fixture's table.
TEST_F(PgCatalogue, EveryFlavoursCatalogueStatementsAnswerOnTheServer) {
  const std::vector<std::string> everything = {
      "FUNCTION order_total",     "FUNCTION order_total", "FUNCTION touch",  "MATERIALIZED VIEW order_counts",
      "PROCEDURE archive_orders", "TABLE countdown",      "TABLE customers", "TABLE orders",
      "VIEW open_orders"};
  const struct {
    PostgresFlavor flavor;
    std::vector<std::string> listed;
    bool sized;  // the properties carry the table's size (PostgreSQL's own function gives it)
  } flavours[] = {
      {PostgresFlavor::PostgreSQL, everything, true},
      {PostgresFlavor::CockroachDB, everything, false},
      {PostgresFlavor::Redshift,
       {"TABLE countdown", "TABLE customers", "TABLE orders", "VIEW open_orders"},
       false},
  };
  const auto rows_of = [&](const std::string& sql, ParamList params) {
    QueryResult result = provider_->execute_read(sql, std::move(params));
    std::vector<std::string> names;
    for (const ResultColumn& column : result.columns) names.push_back(column.name);
    return PgCatalogRows(std::move(names), std::move(result.rows));
  };
  const ParamList table = {TypedParam{schema()}, TypedParam{std::string("orders")}};
  for (const auto& f : flavours) {
    const std::string flavor = std::to_string(static_cast<int>(f.flavor));
    for (const bool include_system : {false, true}) {
      std::vector<std::string> listed;
      bool system_listed = false;
      for (const TableListEntry& entry : pg_rows_to_table_infos(
               rows_of(pg_build_table_listing_sql(include_system, f.flavor), {}), f.flavor)) {
        if (entry.schema == schema()) listed.push_back(entry.type + " " + entry.name);
        if (entry.schema == "pg_catalog" || entry.schema == "information_schema") system_listed = true;
        EXPECT_NE(entry.schema, "pg_toast") << flavor;
      }
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, f.listed) << flavor;
      EXPECT_EQ(system_listed, include_system) << flavor;
    }
    EXPECT_EQ(rows_of(pg_structure_columns_sql(f.flavor), table).size(), 7u) << flavor;
    EXPECT_EQ(rows_of(pg_structure_foreign_keys_sql(f.flavor), table).size(), 1u) << flavor;
    const PgCatalogRows properties =
        rows_of(pg_table_properties_sql(f.flavor), {TypedParam{std::string("orders")}, TypedParam{schema()}});
    ASSERT_EQ(properties.size(), 1u) << flavor;
    EXPECT_EQ(properties[0].int64("data_size").has_value(), f.sized) << flavor;
  }
}

}  // namespace
}  // namespace quillmere
