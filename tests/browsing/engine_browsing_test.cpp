// The browsing behaviours every engine shares, end to end on each engine's items table: paging and
// sorting, row and cell edits on the real key, databases created, renamed and dropped, and a
// cancelled listing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "items_fixture.h"

namespace quillmere::testing {
namespace {

// How an engine creates, renames and drops databases.
struct DatabaseKeeping {
  // A query with a row when the database named by the literal appended to it exists; nullptr for
  // an engine whose database is its file, which refuses to create or drop one.
  const char* exists;
  // The statements the execution log shows for a create ({0} the name) and a rename ({0} the old
  // name, {1} the new one); nullptr where the log's text is the engine's own business.
  const char* create_logged;
  const char* rename_logged;
  // A rename moves each table over to a new database, so the tables' rows arrive there and a
  // database holding a view (which cannot be moved) is refused before anything moves.
  bool rename_moves_tables;
};

struct Engine {
  const char* type;
  // What a cell edit sends as its databaseType: SQLite's never consults it.
  const char* cell_database_type;
  // A statement that holds the connection for 1.5 s (a server engine's only).
  const char* sleep;
  DatabaseKeeping databases;
};

const Engine kEngines[] = {
    {"mariadb",
     "mariadb",
     "SELECT SLEEP(1.5)",
     {"SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ", nullptr, nullptr, true}},
    {"postgresql",
     "postgresql",
     "SELECT pg_sleep(1.5)",
     {"SELECT 1 FROM pg_database WHERE datname = ", "CREATE DATABASE {0}", "ALTER DATABASE {0} RENAME TO {1}",
      false}},
    {"sqlite", "anything", nullptr, {nullptr, nullptr, nullptr, false}},
};

class EngineBrowsingTest : public ItemsFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override { seed(GetParam().type); }

  Json row_args() const {
    return {
        {"connectionId", id_}, {"databaseName", type_ == "mariadb" ? space_ : ""}, {"table", table_arg()}};
  }
  // The table as rows_insert/update/delete and rows_update_cell name it.
  std::string table_arg() const { return type_ == "mariadb" ? "items" : table("items"); }
  Json cell(const std::string& target, Json row_id, const std::string& column, Json value) const {
    return {{"connectionId", id_},          {"table", target},
            {"rowId", std::move(row_id)},   {"column", column},
            {"newValue", std::move(value)}, {"databaseType", GetParam().cell_database_type}};
  }
  Json only(int id) const { return {{"filters", Json::array({Json::array({"id", "=", id})})}}; }
};

// The engines with a server, where a statement can hold the connection while a listing waits.
class ServerBrowsingTest : public EngineBrowsingTest {};

std::vector<Json> range(int from, int to) {
  std::vector<Json> out;
  for (int i = from; i <= to; ++i) out.emplace_back(i);
  return out;
}

TEST_P(EngineBrowsingTest, ThirdPageOfFiftySortedOnTheKey) {
  for (const char* sorts : {R"([["id", "ASC"]])", R"([{"column": "id", "direction": "asc"}])"}) {
    EXPECT_EQ(ids({{"page", 3}, {"pageSize", 50}, {"sorts", Json::parse(sorts)}}), range(101, 150)) << sorts;
  }
  EXPECT_EQ(ids({{"page", 1}, {"pageSize", 3}, {"sorts", Json::parse(R"([["id", "DESC"]])")}}),
            (std::vector<Json>{200, 199, 198}));
  EXPECT_TRUE(ids({{"page", 9}, {"pageSize", 50}}).empty());
  // Without a page size the page holds the default 100 rows.
  EXPECT_EQ(ids(Json::object()).size(), 100u);
  // Texts of an IN list are bound as the integers of their column; LIKE ignores case.
  const Json filtered = list({{"filters", Json::parse(R"([["name", "LIKE", "ITEM 19"], ["grp", "IN", "1, 3"],
                                                          {"column": "id", "operator": "<", "value": 195}])")},
                              {"sorts", Json::parse(R"([["grp", "desc"], ["id", "desc"]])")}});
  EXPECT_EQ(column_of(filtered, "id"), (std::vector<Json>{191, 19, 193}));
}

TEST_P(EngineBrowsingTest, RowEditsRoundTripWithTypedValues) {
  Json insert = row_args();
  // Texts bound in the columns' own types, and JSON numbers.
  insert["data"] = {{"id", "700"}, {"name", "new"}, {"grp", "2"}};
  EXPECT_EQ(ok("rows_insert", insert)["rowsAffected"], 1);
  insert["data"] = {{"id", 500}, {"name", "new"}, {"grp", 9}};
  const Json inserted = ok("rows_insert", insert);
  EXPECT_EQ(inserted["rowsAffected"], 1);
  if (type_ == "sqlite") {
    EXPECT_EQ(inserted.dump(), R"({"rowsAffected":1,"insertId":null})");  // SQLite answers no insert id
  }
  EXPECT_EQ(column_of(list(only(500)), "name"), (std::vector<Json>{"new"}));

  Json update = row_args();
  update["primaryKey"] = {{"id", 700}};
  update["data"] = {{"name", "renamed"}, {"grp", 3}};
  EXPECT_EQ(ok("rows_update", update), 1);
  EXPECT_EQ(column_of(list(only(700)), "name"), (std::vector<Json>{"renamed"}));
  EXPECT_EQ(column_of(list(only(700)), "grp"), (std::vector<Json>{3}));
  update["primaryKey"] = {{"id", 500}};
  update["data"] = {{"name", nullptr}};
  EXPECT_EQ(ok("rows_update", update), 1);
  EXPECT_EQ(column_of(list(only(500)), "name"), (std::vector<Json>{nullptr}));

  EXPECT_EQ(ok("rows_update_cell", cell(table("items"), 500, "grp", 42)), 1);
  EXPECT_EQ(column_of(list(only(500)), "grp"), (std::vector<Json>{42}));

  Json remove = row_args();
  remove["primaryKey"] = {{"grp", 0}};
  EXPECT_EQ(ok("rows_delete", remove), 50);
  for (int id : {700, 500}) {
    remove["primaryKey"] = {{"id", id}};
    EXPECT_EQ(ok("rows_delete", remove), 1) << id;
    EXPECT_TRUE(column_of(list(only(id)), "id").empty()) << id;
  }

  Json empty = row_args();
  empty["data"] = Json::object();
  EXPECT_EQ(fail("rows_insert", empty)["message"], "No data provided for insertion");
}

TEST_P(EngineBrowsingTest, CellEditsKeyOnTheRealPrimaryKey) {
  const Json page = list({{"pageSize", 1}});
  EXPECT_EQ(page["columns"][0]["primaryKey"], true) << page["columns"].dump();
  EXPECT_EQ(ok("rows_update_cell", cell(table("items"), 7, "name", "seventh")), 1);
  EXPECT_EQ(column_of(list(only(7)), "name"), (std::vector<Json>{"seventh"}));

  // Without a single-column key there is no row to name: refused, nothing changes.
  execute(id_, "CREATE TABLE " + table("loose") + " (id integer, v text)");
  execute(id_, "INSERT INTO " + table("loose") + " VALUES (1, 'a')");
  EXPECT_EQ(fail("rows_update_cell", cell(table("loose"), 1, "v", "b"))["code"], "VALID_001");
  EXPECT_EQ(execute(id_, "SELECT v FROM " + table("loose"))["rows"][0][0], "a");

  // The key is the table's real key, not a column that happens to be called id.
  execute(id_, "CREATE TABLE " + table("coded") + " (code varchar(8) PRIMARY KEY, id integer, v text)");
  execute(id_, "INSERT INTO " + table("coded") + " VALUES ('a', 1, 'old'), ('b', 2, 'old')");
  EXPECT_EQ(ok("rows_update_cell", cell(table("coded"), "b", "v", "new")), 1);
  EXPECT_EQ(execute(id_, "SELECT code, v FROM " + table("coded") + " ORDER BY code")["rows"].dump(),
            R"([["a","old"],["b","new"]])");
}

TEST_P(EngineBrowsingTest, DatabasesAreCreatedRenamedAndDropped) {
  const DatabaseKeeping& keeping = GetParam().databases;
  const std::string name = space_ + "_db";
  const std::string renamed = name + "_new";
  if (keeping.exists == nullptr) {
    const Json create = fail("databases_create", {{"connectionId", id_}, {"databaseName", name}});
    EXPECT_EQ(create["code"], "RES_003");
    EXPECT_EQ(create["message"], "A SQLite database is a file: create a connection to a new file instead");
    const Json drop = fail("databases_drop", {{"connectionId", id_}, {"databaseName", "main"}});
    EXPECT_EQ(drop["code"], "RES_003");
    EXPECT_EQ(drop["message"], "A SQLite database is a file: delete the file instead of dropping it");
    return;
  }
  const auto exists = [&](const std::string& db) {
    return !execute(id_, keeping.exists + ("'" + db + "'"))["rows"].empty();
  };
  const auto last_logged = [&] { return execution_log().back()["statement"]; };

  EXPECT_EQ(ok("databases_create", {{"connectionId", id_}, {"databaseName", name}}), nullptr);
  if (keeping.create_logged) {
    EXPECT_EQ(last_logged(), fmt::format(fmt::runtime(keeping.create_logged), name));
  }
  EXPECT_TRUE(exists(name));
  if (keeping.rename_moves_tables) {
    execute(id_, "CREATE TABLE " + name + ".moved (x INT)");
    execute(id_, "INSERT INTO " + name + ".moved VALUES (5)");
  }
  EXPECT_EQ(ok("databases_rename", {{"connectionId", id_}, {"oldName", name}, {"newName", renamed}}),
            nullptr);
  if (keeping.rename_logged) {
    EXPECT_EQ(last_logged(), fmt::format(fmt::runtime(keeping.rename_logged), name, renamed));
  }
  EXPECT_FALSE(exists(name));
  EXPECT_TRUE(exists(renamed));
  if (keeping.rename_moves_tables) {
    EXPECT_EQ(execute(id_, "SELECT x FROM " + renamed + ".moved")["rows"][0][0], 5);
    execute(id_, "CREATE VIEW " + renamed + ".v AS SELECT x FROM " + renamed + ".moved");
    const Json refused =
        fail("databases_rename", {{"connectionId", id_}, {"oldName", renamed}, {"newName", name}});
    EXPECT_EQ(refused["code"], "VALID_001") << refused.dump();
    EXPECT_FALSE(exists(name));
  }
  EXPECT_EQ(ok("databases_drop", {{"connectionId", id_}, {"databaseName", renamed}}), nullptr);
  EXPECT_FALSE(exists(renamed));
}

TEST_P(ServerBrowsingTest, CancelledListingAnswersAtOnceAndLeavesNothing) {
  auto sleeper = std::async(std::launch::async, [&] { return execute(id_, GetParam().sleep); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A listing beside the running statement answers on another server connection (that it does not
  // wait is the conformance suite's to show).
  EXPECT_FALSE(ok("databases_list", {{"connectionId", id_}}).empty());
  const std::size_t logged_before = execution_log().size();
  // A cancel sent right before its listing (a front end may send both at once) ends it at once.
  const std::string query_id = std::string(GetParam().type) + "-dbs-cancel";
  ok("db_queries_cancel", {{"queryId", query_id}});
  const Answer cancelled = app_.invoke("databases_list", {{"connectionId", id_}, {"queryId", query_id}});
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.value["code"], "QUERY_002");
  EXPECT_EQ(cancelled.value["message"], "Query was cancelled");
  sleeper.get();
  EXPECT_EQ(ok("db_queries_list_active", Json::object()), Json::array());
  // The cancelled listing is reported nowhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Json log = execution_log();
  for (std::size_t i = logged_before; i < log.size(); ++i)
    EXPECT_NE(log[i]["statement"], "-- LIST DATABASES");
}

std::string engine_name(const ::testing::TestParamInfo<Engine>& info) { return info.param.type; }

INSTANTIATE_TEST_SUITE_P(Engines, EngineBrowsingTest, ::testing::ValuesIn(kEngines), engine_name);
INSTANTIATE_TEST_SUITE_P(Servers, ServerBrowsingTest, ::testing::Values(kEngines[0], kEngines[1]),
                         engine_name);

}  // namespace
}  // namespace quillmere::testing
