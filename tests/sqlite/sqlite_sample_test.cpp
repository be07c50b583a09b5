/*
 * Walks a single provider over the file that ensure_sample_database puts in a TempDir. One open
 * connection serves the table list, a join, a filtered page, a table's structure and a plan, in
 * that order. The names, column positions and counts expected here belong to the sample's own
 * schema, so changing the sample means changing this test too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/database/explain_result.h"
#include "domain/database/filter_condition.h"
#include "domain/database/query_result.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "domain/database/typed_param.h"
#include "providers/database/sqlite/sqlite_provider.h"
#include "services/connections/sample_database.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// What the main road asks of the provider on the sample database a new user starts with: open
// the file, run a query with a parameter, page a table's rows with a filter, read a structure.
TEST(SqliteSample, TheSampleDatabaseServesQueriesRowsAndStructure) {
  TempDir dir;
  SqliteProvider provider;
  provider.connect("sqlite://" + ensure_sample_database(dir.path()).string());

  std::vector<std::string> names;
  for (const TableListEntry& entry : provider.list_tables(std::nullopt, false)) {
    names.push_back(entry.type + " " + entry.name);
  }
  // Tables and views come as one list sorted by name, not grouped by type.
  EXPECT_EQ(names, (std::vector<std::string>{"table authors", "view best_sellers", "table books",
                                             "table categories", "table customers", "table order_items",
                                             "view order_totals", "table orders"}));

  const QueryResult books = provider.execute_read(
      "SELECT b.title, a.name, b.price_cents FROM books b JOIN authors a ON a.id = b.author_id "
      "WHERE b.id = ?",
      {TypedParam{std::int64_t{1}}});
  ASSERT_EQ(books.rows.size(), 1u);
  ASSERT_EQ(books.columns.size(), 3u);
  EXPECT_EQ(books.columns[0].kind, ParamKind::String);
  EXPECT_EQ(books.columns[2].kind, ParamKind::Int64);
  // The column comes straight from `books`, so it stays editable even though the query joins two
  // tables.
  EXPECT_EQ(books.columns[2].editability, Editability::Native);

  // The filter value ends up in the SQL text, which is why the next call passes no parameters.
  const std::string select = provider.build_table_select(
      std::nullopt, "orders", std::vector<FilterCondition>{{"status", "=", Json("shipped")}}, std::nullopt,
      std::nullopt);
  // Limit 25 at offset 50 is page 50 / 25 + 1 = 3. A full page needs at least 75 shipped orders in
  // the sample.
  const QueryResult page = provider.execute_read_with_pagination(select, {}, 25, 50);
  EXPECT_EQ(page.rows.size(), 25u);
  EXPECT_EQ(page.page, 3u);
  // Without a column list the select takes all columns in table order, which puts `status` at
  // index 3.
  for (std::size_t row = 0; row < page.rows.size(); ++row) EXPECT_EQ(page.rows.cell_json(row, 3), "shipped");
  EXPECT_TRUE(page.columns[0].primary_key);

  const TableStructure structure = provider.get_table_structure("main", "order_items");
  const auto& relational = std::get<RelationalStructure>(structure.data);
  ASSERT_EQ(relational.columns.size(), 4u);
  // The first two columns form the key together, so both carry the flag.
  EXPECT_TRUE(relational.columns[0].is_primary_key && relational.columns[1].is_primary_key);
  EXPECT_EQ(relational.foreign_keys.size(), 2u);
  EXPECT_TRUE(relational.is_editable);
  EXPECT_FALSE(provider.explain("SELECT * FROM order_totals").tree->children.empty());
}

}  // namespace
}  // namespace quillmere::testing
