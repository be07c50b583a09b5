/*
 * Checks that refused requests leave the data as it was, and that valid ones beside them still
 * work. Every test starts from order_items with 40 rows of qty 1, so counting rows afterwards
 * shows whether a delete, update or insert got through. Commands under test go out through ok() or
 * failure(), and exec() and count() then look at the table with ordinary statements.
 */
#include "query_app_fixture.h"

namespace quillmere::testing {
namespace {

// Batches, structure changes, read-only sessions and row commands on a SQLite file.
class SqliteExecutionIntegrityTest : public QueryAppTest {
 protected:
  SqliteExecutionIntegrityTest() : id_(add_sqlite()) {
    exec("CREATE TABLE order_items (item_id INTEGER PRIMARY KEY, customer_id INTEGER, qty INTEGER)");
    exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40) "
        "INSERT INTO order_items SELECT x, x % 4, 1 FROM c");
  }

  // An empty id stands for the fixture's writable connection; the read-only test passes its second
  // connection instead.
  Json exec(const std::string& sql, const std::string& id = {}) {
    return ok("db_queries_execute", {{"connectionId", id.empty() ? id_ : id}, {"query", sql}});
  }
  Json count(const std::string& where = "true") {
    return exec("SELECT COUNT(*) FROM order_items WHERE " + where)["rows"][0][0];
  }

  std::string id_;
};

TEST_F(SqliteExecutionIntegrityTest, TransactionControlAnywhereRefusesTheWholeRequest) {
  // Transaction control hidden as a second statement, behind a comment, as END (SQLite's synonym
  // for COMMIT) in lower case, and as a savepoint.
  for (const std::string control : {"SELECT 1; COMMIT", "/* x */ COMMIT", "end transaction", "SAVEPOINT a"}) {
    const Json refused =
        failure("db_queries_execute_in_transaction", {{"connectionId", id_},
                                                      {"queries",
                                                       {"INSERT INTO order_items VALUES (100, 1, 1)", control,
                                                        "INSERT INTO order_items VALUES (101, 1, 1)"}}});
    EXPECT_EQ(refused["code"], "VALID_001") << control;
    // The fixture's ids end at 40, so any row from 100 up would come from the batch. Zero shows
    // that even the insert ahead of the control statement left nothing.
    EXPECT_EQ(count("item_id >= 100"), 0) << control;
  }
  const Json args = {{"connectionId", id_}, {"databaseName", "main"}, {"table", "order_items"}};
  Json changes = args;
  changes["statements"] = {"ALTER TABLE order_items ADD COLUMN a INTEGER", "COMMIT"};
  EXPECT_EQ(failure("structures_apply_changes", changes)["code"], "VALID_001");
  // The valid ALTER ahead of the COMMIT must not have been kept either.
  EXPECT_EQ(exec("SELECT COUNT(*) FROM pragma_table_info('order_items') WHERE name = 'a'")["rows"][0][0], 0);

  // A trigger body keeps its semicolons, CASE ... END included.
  changes["statements"] = {
      "CREATE TRIGGER bump AFTER INSERT ON order_items BEGIN "
      "UPDATE order_items SET qty = CASE WHEN new.qty > 1 THEN new.qty ELSE 2 END WHERE item_id = "
      "new.item_id; "
      "END"};
  const Json applied = ok("structures_apply_changes", changes);
  EXPECT_EQ(applied["success"], true) << applied.dump();
  // The trigger sees qty 1, which is not above 1, so its ELSE branch sets the stored row to 2.
  exec("INSERT INTO order_items VALUES (200, 1, 1)");
  EXPECT_EQ(count("item_id = 200 AND qty = 2"), 1);
}

TEST_F(SqliteExecutionIntegrityTest, ReadOnlyConnectionIsQueryOnlyInSqlite) {
  EXPECT_EQ(exec("SELECT * FROM pragma_query_only()")["rows"][0][0], 0);
  // The second connection opens the same file, so the setting of 1 there and 0 here belongs to
  // each connection and not to the database.
  const std::string file = exec("SELECT file FROM pragma_database_list() WHERE name = 'main'")["rows"][0][0];
  const std::string read_only = add_sqlite(true, file);
  EXPECT_EQ(exec("SELECT * FROM pragma_query_only()", read_only)["rows"][0][0], 1);
  EXPECT_EQ(exec("SELECT COUNT(*) FROM order_items", read_only)["rows"][0][0], 40);
}

TEST_F(SqliteExecutionIntegrityTest, MisspeltColumnsAreRefusedNotReadAsText) {
  // SQLite can take an unknown name in double quotes as a string literal. The condition would then
  // compare 'itemId' with itself and match all 40 rows instead of failing.
  const Json raw =
      failure("db_queries_execute",
              {{"connectionId", id_}, {"query", "SELECT * FROM order_items WHERE \"itemId\" = 'itemId'"}});
  EXPECT_NE(raw["message"].get<std::string>().find("no such column"), std::string::npos) << raw.dump();

  const Json base = {{"connectionId", id_}, {"databaseName", "main"}, {"table", "order_items"}};
  // Where a key or filter is misspelt, its value repeats the name: read as text, it would match
  // every row, and the delete would empty the table.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"rows_delete", {{"primaryKey", {{"itemId", "itemId"}}}}},
      {"rows_update", {{"primaryKey", {{"customerId", "customerId"}}}, {"data", {{"qty", 0}}}}},
      {"rows_update", {{"primaryKey", {{"item_id", 1}}}, {"data", {{"quantity", 0}}}}},
      {"rows_insert", {{"data", {{"item_id", 500}, {"qtty", 1}}}}},
      {"rows_list", {{"filters", Json::parse(R"([["customerId", "=", "customerId"]])")}}},
  };
  for (const auto& [command, extra] : cases) {
    Json args = base;
    args.update(extra);
    const Json refused = failure(command, args);
    EXPECT_EQ(refused["code"], "VALID_001") << command << " " << refused.dump();
    EXPECT_NE(refused["message"].get<std::string>().find("does not exist in table 'order_items'"),
              std::string::npos)
        << refused.dump();
  }
  // Both counts are needed: the first rules out deletes and inserts, the second an update of qty.
  EXPECT_EQ(count(), 40);
  EXPECT_EQ(count("qty = 1"), 40);

  // SQLite names match without regard to case.
  Json delete_one = base;
  // The upper-case name finds item_id, so one row goes and 39 remain.
  delete_one["primaryKey"] = {{"ITEM_ID", 1}};
  EXPECT_EQ(ok("rows_delete", delete_one), 1);
  EXPECT_EQ(count(), 39);
}

TEST_F(SqliteExecutionIntegrityTest, UnknownFilterOperatorFailsWithOrWithoutAValue) {
  Json args = {{"connectionId", id_}, {"databaseName", "main"}, {"table", "order_items"}};
  // The operator is tried with no value, a number and null, so that the error can't depend on how
  // the value is handled.
  for (const char* filters : {R"([["qty", "~~"]])", R"([["qty", "~~", 1]])", R"([["qty", "~~", null]])"}) {
    args["filters"] = Json::parse(filters);
    EXPECT_EQ(failure("rows_list", args)["code"], "VALID_002") << filters;
  }
}

}  // namespace
}  // namespace quillmere::testing
