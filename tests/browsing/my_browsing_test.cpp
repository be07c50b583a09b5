#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "items_fixture.h"
#include "support/delaying_proxy.h"
#include "support/mariadb_connection_config.h"

namespace quillmere::testing {
namespace {

// The MariaDB-only browsing behaviours end to end against the local MariaDB, through the real
// connect flow with verified TLS, each test in a database of its own.
class MyBrowsingTest : public ItemsFixture {
 protected:
  void SetUp() override { seed("mariadb"); }
};

// JSON cells are shown as their document when a double gives back every number in it, else as the
// server's text; either way the shown cell saved back leaves the stored text as it was.
TEST_F(MyBrowsingTest, JsonCellsSaveBackUnchanged) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"a":[1,2.5,{"b":-0.03}]})", Json::parse(R"({"a":[1,2.5,{"b":-0.03}]})")},
      {R"({"a": 0.1000000000000000055511151231257827, "b" : [18446744073709551615, -0]})",
       R"({"a": 0.1000000000000000055511151231257827, "b" : [18446744073709551615, -0]})"},
      {"12345678901234567890123", "12345678901234567890123"},
      // A string given for a JSON column is the document's text: a JSON string shows as that text.
      {R"("hello")", R"("hello")"},
      {R"("")", R"("")"},
      {R"( "q\"uote \\ back\/slash \n" )", R"( "q\"uote \\ back\/slash \n" )"},
      {R"("\u00e9 \ud83d\ude00 é")", R"("\u00e9 \ud83d\ude00 é")"},
      {R"({"s":"hello","e":""})", Json::parse(R"({"s":"hello","e":""})")},
      // Any other value is the document itself, whatever its kind.
      {"5", 5},
      {"-2.5", -2.5},
      {"true", true},
      {"false", false},
      {"[]", Json::array()},
      {"{}", Json::object()},
  };
  execute(id_, "CREATE TABLE " + table("docs") + " (id INT PRIMARY KEY, name TEXT, j JSON)");
  const auto literal = [](const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\\' ? "\\\\" : std::string(1, c);
    return quoted + "'";
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    execute(id_, "INSERT INTO " + table("docs") + " VALUES (" + std::to_string(i) + ", 'a', " +
                     literal(cases[i].first) + ")");
  }
  const auto stored = [&] {
    return column_of(execute(id_, "SELECT CAST(j AS CHAR) AS t FROM " + table("docs") + " ORDER BY id"), "t");
  };
  const std::vector<Json> before = stored();
  const Json base = {{"connectionId", id_}, {"databaseName", space_}, {"table", "docs"}};
  Json listing = base;
  listing["sorts"] = Json::parse(R"([["id", "asc"]])");
  const std::vector<Json> shown = column_of(ok("rows_list", listing), "j");
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(shown[i], cases[i].second) << cases[i].first;
    Json update = base;
    update["primaryKey"] = {{"id", i}};
    update["data"] = {{"name", "b"}, {"j", shown[i]}};
    EXPECT_EQ(ok("rows_update", update), 1) << cases[i].first;
    // Matched rows are counted, as on PostgreSQL: the row, though the value saved is the one stored.
    EXPECT_EQ(ok("rows_update_cell", {{"connectionId", id_},
                                      {"table", table("docs")},
                                      {"rowId", i},
                                      {"column", "j"},
                                      {"databaseType", "mariadb"},
                                      {"newValue", shown[i]}}),
              1)
        << cases[i].first;
  }
  EXPECT_EQ(stored(), before);
}

// The three statements of a truncate without key checks run on one connection, in order, and the
// setting does not outlive them.
TEST_F(MyBrowsingTest, TruncateWithoutForeignKeyChecks) {
  execute(id_, "CREATE TABLE " + table("parent") + " (id INT PRIMARY KEY) ENGINE=InnoDB");
  execute(id_, "CREATE TABLE " + table("child") + " (p INT, FOREIGN KEY (p) REFERENCES " + table("parent") +
                   "(id)) ENGINE=InnoDB");
  execute(id_, "INSERT INTO " + table("parent") + " VALUES (1), (2)");
  execute(id_, "INSERT INTO " + table("child") + " VALUES (1)");
  const std::size_t before = execution_log().size();
  const Json args = {{"connectionId", id_},
                     {"databaseName", space_},
                     {"table", "parent"},
                     {"options", {{"disableFkChecks", true}}}};
  EXPECT_EQ(ok("tables_truncate", args), nullptr);
  const std::vector<Json> log = execution_log();
  ASSERT_EQ(log.size(), before + 3);
  EXPECT_EQ(log[before]["statement"], "SET FOREIGN_KEY_CHECKS=0");
  EXPECT_NE(log[before + 1]["statement"].get<std::string>().find("TRUNCATE TABLE"), std::string::npos);
  EXPECT_EQ(log[before + 2]["statement"], "SET FOREIGN_KEY_CHECKS=1");
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM " + table("parent"))["rows"][0][0], 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(execute(id_, "SELECT @@FOREIGN_KEY_CHECKS")["rows"][0][0], 1);
  // A truncate that fails between the two toggles leaves the checks on for the next statements too,
  // on every pooled session they may run on.
  Json missing = args;
  missing["table"] = "no_such_table";
  EXPECT_EQ(fail("tables_truncate", missing)["code"], "QUERY_004");
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(execute(id_, "SELECT @@SESSION.foreign_key_checks")["rows"][0][0], 1);
  // Without the option the key refuses the truncate.
  execute(id_, "INSERT INTO " + table("parent") + " VALUES (1)");
  Json checked = args;
  checked["options"] = Json::object();
  EXPECT_EQ(fail("tables_truncate", checked)["code"], "QUERY_004");
}

TEST_F(MyBrowsingTest, ListingsStructureAndDdl) {
  const Json tables = ok("tables_list", {{"connectionId", id_}, {"database", space_}});
  bool found = false;
  for (const Json& t : tables) found = found || t["name"] == "items";
  EXPECT_TRUE(found) << tables.dump();
  const Json named = {{"connectionId", id_}, {"databaseName", space_}, {"table", "items"}};
  const Json structure = ok("structures_get_table", named);
  EXPECT_EQ(structure["type"], "Relational");
  ASSERT_EQ(structure["data"]["columns"].size(), 3u) << structure.dump();
  EXPECT_EQ(structure["data"]["columns"][0]["isPrimaryKey"], true) << structure.dump();
  const std::string ddl = ok("structures_get_ddl", named);
  EXPECT_NE(ddl.find("CREATE TABLE `items`"), std::string::npos) << ddl;
  EXPECT_EQ(list(Json::object())["rows"].size(), 100u);
  execute(id_, "CREATE FUNCTION " + table("twice") + "(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
  const std::string routine = ok("structures_get_routine_ddl", {{"connectionId", id_},
                                                                {"databaseName", space_},
                                                                {"routineName", "twice"},
                                                                {"routineType", "function"}});
  EXPECT_NE(routine.find("FUNCTION `twice`"), std::string::npos) << routine;
  const Json missing =
      fail("structures_get_table", {{"connectionId", id_}, {"databaseName", space_}, {"table", "nope"}});
  EXPECT_EQ(missing["code"], "RES_001") << missing.dump();
  const Json databases = ok("databases_list", {{"connectionId", id_}});
  EXPECT_NE(std::find(databases.begin(), databases.end(), Json(space_)), databases.end()) << databases.dump();
  const Json info = ok("databases_get_info", {{"connectionId", id_}, {"databaseName", space_}});
  EXPECT_EQ(info["name"], space_);
  const Json overview = ok("databases_get_overview", {{"connectionId", id_}});
  EXPECT_FALSE(overview["version"].is_null()) << overview.dump();
}

// A row page and a cell edit are the core's own statements: on a server that stops answering
// part way (the proxy stalls at the statement itself, after the table's metadata was read) each
// ends at the connection's reply deadline, and the next command works once the link is back.
TEST_F(MyBrowsingTest, ARowPageAndACellEditOnAStalledServerEndAtTheReplyDeadline) {
  using namespace std::chrono_literals;
  Json config = *mariadb_connection_config(url_, "");
  DelayingProxy proxy(config["host"].get<std::string>(),
                      static_cast<std::uint16_t>(config["port"].get<int>()), 0ms);
  config["port"] = proxy.port();
  config["ssl"] = {{"mode", "disable"}};
  config["options"] = {{"serverReplyDeadlineMs", 1500}};
  const std::string stalled =
      connect({{"name", space_ + "_stalled"}, {"type", "mariadb"}, {"config", config}});
  ok("connections_switch_database", {{"connectionId", stalled}, {"databaseName", space_}});
  const auto page = [&](int number) {
    return Json{{"connectionId", stalled},
                {"databaseName", space_},
                {"table", "items"},
                {"page", number},
                {"pageSize", 10}};
  };
  ASSERT_EQ(ok("rows_list", page(1))["rows"].size(), 10u);
  const Json cell = {{"connectionId", stalled}, {"table", "items"}, {"rowId", 3},
                     {"column", "grp"},         {"newValue", 9},    {"databaseType", "mariadb"}};
  // Each case stalls the link when the command's own statement is sent.
  const std::vector<std::pair<std::string, std::pair<std::string, Json>>> cases = {
      {"LIMIT 10 OFFSET 10", {"rows_list", page(2)}},
      {"UPDATE `", {"rows_update_cell", cell}},
  };
  for (const auto& [stall_at, command] : cases) {
    proxy.stall_when_sent(stall_at);
    const auto asked = std::chrono::steady_clock::now();
    const Answer answer = app_.invoke(command.first, command.second, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s) << command.first;
    EXPECT_FALSE(answer.ok) << command.first << ": " << answer.value.dump();
    ASSERT_TRUE(answer.value.is_object()) << command.first << ": " << answer.value.dump();
    EXPECT_EQ(answer.value.value("code", ""), "CONN_011") << command.first << ": " << answer.value.dump();
    EXPECT_NE(answer.value.dump().find("1500 ms"), std::string::npos) << answer.value.dump();
    proxy.stall_when_sent("");
    proxy.set_stalled(false);
    EXPECT_EQ(ok("rows_list", page(3))["rows"].size(), 10u) << command.first;
  }
  // The held UPDATE never reached the server: its connection was dropped first.
  EXPECT_EQ(execute(id_, "SELECT grp FROM " + table("items") + " WHERE id = 3")["rows"][0][0], 3);
}

// After a typed USE the cell update goes to the table of the database the connection works in,
// and its statement names that database, whatever session it runs in.
TEST_F(MyBrowsingTest, ACellUpdateAfterATypedUseNamesThatDatabase) {
  const std::string other = space_ + "_use";
  execute(id_, "CREATE DATABASE " + other);
  execute(id_, "CREATE TABLE " + table("w2") + " (id INT PRIMARY KEY, v INT)");
  execute(id_, "CREATE TABLE " + other + ".w2 (id INT PRIMARY KEY, v INT)");
  execute(id_, "INSERT INTO " + table("w2") + " VALUES (1, 0)");
  execute(id_, "INSERT INTO " + other + ".w2 VALUES (1, 0)");
  execute(id_, "USE " + space_);
  execute(id_, "USE " + other);
  const Json cell = {{"connectionId", id_}, {"table", "w2"}, {"rowId", 1},
                     {"column", "v"},       {"newValue", 7}, {"databaseType", "mariadb"}};
  EXPECT_EQ(ok("rows_update_cell", cell), 1);
  EXPECT_EQ(execution_log().back()["statement"], "UPDATE `" + other + "`.`w2` SET `v` = ? WHERE `id` = ?");
  EXPECT_EQ(execute(id_, "SELECT v FROM " + other + ".w2")["rows"][0][0], 7);
  EXPECT_EQ(execute(id_, "SELECT v FROM " + table("w2"))["rows"][0][0], 0);
  execute(id_, "DROP DATABASE " + other);
}

// An ENUM's error value (what the server stores for a value it could not take) shows as '' and
// saves back unchanged under strict mode, alone or beside other values; strict checking still
// refuses every other value of the same statement.
TEST_F(MyBrowsingTest, AnEnumErrorValueSavesBackUnderStrictMode) {
  execute(id_, "CREATE TABLE " + table("en") +
                   " (id INT PRIMARY KEY, e ENUM('a','b') NOT NULL, blank ENUM('','x'), n INT)");
  execute(id_, "SET STATEMENT sql_mode = '' FOR INSERT INTO " + table("en") +
                   " VALUES (1, 'zz', '', 1), (2, 'a', 'x', 2), (3, 'b', 'x', 3)");
  execute(id_, "CREATE TABLE " + table("plain") +
                   " (id INT PRIMARY KEY, e ENUM('a') NOT NULL, n INT) ENGINE=MyISAM");
  execute(id_, "INSERT INTO " + table("plain") + " VALUES (1, 'a', 1)");
  const Json base = {{"connectionId", id_}, {"databaseName", space_}, {"table", "en"}};
  Json listing = base;
  listing["sorts"] = Json::parse(R"([["id", "asc"]])");
  ASSERT_EQ(column_of(ok("rows_list", listing), "e"), (std::vector<Json>{"", "a", "b"}));
  const auto cell = [&](int id, const char* column, Json value) {
    return Json{{"connectionId", id_}, {"table", table("en")},         {"rowId", id},
                {"column", column},    {"newValue", std::move(value)}, {"databaseType", "mariadb"}};
  };
  const auto update = [&](int id, Json data, const char* name = "en") {
    Json args = base;
    args["table"] = name;
    args["primaryKey"] = {{"id", id}};
    args["data"] = std::move(data);
    return args;
  };
  struct Case {
    const char* name;
    std::function<Json()> run;
  };
  const std::vector<Case> saved = {
      {"the shown cell back", [&] { return ok("rows_update_cell", cell(1, "e", "")); }},
      {"the error value into a row that held a member",
       [&] { return ok("rows_update_cell", cell(2, "e", "")); }},
      {"an ENUM whose members include ''", [&] { return ok("rows_update_cell", cell(2, "blank", "")); }},
      {"a row update of that cell alone",
       [&] {
         return ok("rows_update", update(1, {{"e", ""}}));
       }},
      {"a row update beside another column",
       [&] {
         return ok("rows_update", update(1, {{"e", ""}, {"n", 9}}));
       }},
      {"a row update that also moves the key",
       [&] {
         return ok("rows_update", update(2, {{"id", 4}, {"e", ""}}));
       }},
      {"an insert beside other columns",
       [&] {
         Json insert = base;
         insert["data"] = {{"id", 5}, {"e", ""}, {"blank", "x"}, {"n", 5}};
         return ok("rows_insert", insert)["rowsAffected"];
       }},
  };
  for (const Case& c : saved) EXPECT_EQ(c.run(), 1) << c.name;
  struct Refused {
    const char* command;
    Json args;
    const char* reason;
  };
  const std::vector<Refused> refused = {
      {"rows_update_cell", cell(3, "n", ""), "Incorrect integer value"},
      {"rows_update_cell", cell(3, "e", "c"), "Data truncated for column 'e'"},
      {"rows_update", update(3, {{"e", ""}, {"n", "seven"}}), "Incorrect integer value: 'seven'"},
      {"rows_update", update(3, {{"e", ""}, {"id", "abc"}}), "Incorrect integer value: 'abc'"},
      {"rows_update", update(3, {{"e", ""}, {"blank", "y"}}), "Data truncated for column 'blank'"},
      // A table outside transactions keeps what the rollback could not undo, and the answer says so.
      {"rows_update", update(1, {{"e", ""}, {"n", "seven"}}, "plain"), "could not be undone"},
  };
  for (const Refused& r : refused) {
    const Json error = fail(r.command, r.args);
    EXPECT_NE(error.dump().find(r.reason), std::string::npos) << error.dump();
  }
  const Json stored = execute(
      id_, "SELECT CONCAT(id, ':', e + 0, ':', blank + 0, ':', n) AS s FROM " + table("en") + " ORDER BY id");
  EXPECT_EQ(column_of(stored, "s"), (std::vector<Json>{"1:0:1:9", "3:2:2:3", "4:0:1:2", "5:0:2:5"}));
  EXPECT_EQ(execute(id_, "SELECT @@SESSION.sql_mode = @@GLOBAL.sql_mode AS same")["rows"][0][0], 1);
}

}  // namespace
}  // namespace quillmere::testing
