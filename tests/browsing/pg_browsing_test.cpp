#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "items_fixture.h"
#include "services/database/database_service.h"
#include "services/services.h"
#include "support/pg_connection_config.h"

namespace quillmere::testing {
namespace {

// The PostgreSQL-only browsing behaviours end to end against the local PostgreSQL server, each test
// in a schema of its own, through the real connect flow.
class PgBrowsingTest : public ItemsFixture {
 protected:
  void SetUp() override { seed("postgresql"); }

  // The text form of one column, row by row in key order, read on a connection of its own (as
  // psql would show it), so nothing the program caches or decodes takes part.
  std::vector<std::string> server_texts(const std::string& name, const std::string& column = "v") const {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb((url_ + "?sslmode=require").c_str()),
                                                      &PQfinish);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexec(conn.get(), ("SELECT " + column + "::text FROM " + table(name) + " ORDER BY id").c_str()),
        &PQclear);
    EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
    std::vector<std::string> texts;
    for (int row = 0; row < PQntuples(result.get()); ++row)
      texts.emplace_back(PQgetvalue(result.get(), row, 0));
    return texts;
  }
};

// A value in the server, the cell the grid shows for it, that cell saved back by each writing
// command, and the value read again on another connection: it must not have changed.
struct RoundTrip {
  std::string type;
  std::string literal;
  Json shown;
};

class PgRoundTripTest : public PgBrowsingTest {
 protected:
  void expect_round_trip(const RoundTrip& c, int index) {
    const std::string name = "rt" + std::to_string(index);
    execute(id_, "CREATE TABLE " + table(name) + " (id integer PRIMARY KEY, v " + c.type + ")");
    execute(id_, "INSERT INTO " + table(name) + " VALUES (1, " + c.literal + ")");
    const std::vector<std::string> before = server_texts(name);
    ASSERT_EQ(before.size(), 1u) << c.type << " " << c.literal;

    const Json where = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", table(name)}};
    Json listing = where;
    listing["pageSize"] = 1;
    const Json shown = ok("rows_list", listing)["rows"][0][1];
    EXPECT_EQ(shown, c.shown) << c.type << " " << c.literal;

    Json cell = {{"connectionId", id_}, {"table", table(name)},         {"rowId", 1},
                 {"column", "v"},       {"databaseType", "postgresql"}, {"newValue", shown}};
    const Answer by_cell = app_.invoke("rows_update_cell", cell);
    EXPECT_TRUE(by_cell.ok) << c.type << " " << c.literal << ": " << by_cell.value.dump();
    Json update = where;
    update["primaryKey"] = {{"id", 1}};
    update["data"] = {{"v", shown}};
    const Answer by_update = app_.invoke("rows_update", update);
    EXPECT_TRUE(by_update.ok) << c.type << " " << c.literal << ": " << by_update.value.dump();
    Json insert = where;
    insert["data"] = {{"id", 2}, {"v", shown}};
    const Answer by_insert = app_.invoke("rows_insert", insert);
    EXPECT_TRUE(by_insert.ok) << c.type << " " << c.literal << ": " << by_insert.value.dump();

    EXPECT_EQ(server_texts(name), (std::vector<std::string>{before[0], before[0]}))
        << c.type << " " << c.literal;
  }
};

TEST_F(PgRoundTripTest, ShownValuesSaveBackUnchanged) {
  const RoundTrip cases[] = {
      {"bytea", R"('\x00ff10')", "AP8Q"},
      {"bytea", "''", ""},
      {"date", "'2024-02-29'", "2024-02-29"},
      {"date", "'infinity'", "infinity"},
      {"date", "'-infinity'", "-infinity"},
      {"timestamp", "'2024-03-05 13:45:07.123456'", "2024-03-05 13:45:07.123456"},
      {"timestamp", "'infinity'", "infinity"},
      {"timestamptz", "'2024-03-05 11:45:07.5+00'", "2024-03-05 11:45:07.5+00:00"},
      {"timestamptz", "'-infinity'", "-infinity"},
      {"time", "'13:45:07.25'", "13:45:07.25"},
      {"time", "'24:00:00'", "24:00:00"},
      // Shown in the wire form's groups of four fraction digits, whatever the column's scale.
      {"numeric", "3.1415926535897932384626433832", "3.1415926535897932384626433832"},
      {"numeric(12, 2)", "1.50", "1.50"},
      {"int4[]", "'{1,NULL,3}'", Json::parse("[1, null, 3]")},
      {"text[]", R"('{"a,b",NULL}')", Json::parse(R"(["a,b", null])")},
      {"jsonb", R"('{"a": [1, "x"]}')", Json::parse(R"({"a": [1, "x"]})")},
      {"json", R"('{"a":[1.5,-0.002,{"b":9007199254740992}]}')",
       Json::parse(R"({"a":[1.5,-0.002,{"b":9007199254740992}]})")},
      {"jsonb", R"('[1e5, -2.5E-3]')", Json::parse("[100000, -0.0025]")},
      // Numbers a double does not give back: the server's text, byte for byte.
      {"json", R"('{"a": 0.1000000000000000055511151231257827, "b" : [12345678901234567890123, -0, 1E5]}')",
       R"({"a": 0.1000000000000000055511151231257827, "b" : [12345678901234567890123, -0, 1E5]})"},
      {"jsonb", R"('{"n": {"m": [0.1000000000000000055511151231257827, 1e400]}}')",
       "{\"n\": {\"m\": [0.1000000000000000055511151231257827, 1" + std::string(400, '0') + "]}}"},
      {"jsonb", "'12345678901234567890123'", "12345678901234567890123"},
      {"jsonb[]", R"(ARRAY['{"n": 9007199254740993, "s": "q\\\" {,}"}'::jsonb, NULL])",
       R"({"{\"n\": 9007199254740993, \"s\": \"q\\\\\\\" {,}\"}",NULL})"},
      {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"int8", "9007199254740993", "9007199254740993"},
      {"boolean", "true", true},
      {"text", "'it''s'", "it's"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// A string given for a json column is the document's text, so a cell holding a JSON string shows
// that text, quotes and escapes kept (jsonb has already turned \u escapes into characters); a
// string inside a document or an array keeps the document's shape.
TEST_F(PgRoundTripTest, JsonStringsShowAsTheirDocumentText) {
  const RoundTrip cases[] = {
      {"jsonb", R"('"hello"')", R"("hello")"},
      {"json", R"('"hello"')", R"("hello")"},
      {"jsonb", R"('""')", R"("")"},
      {"json", R"('""')", R"("")"},
      {"jsonb", R"('"q\"uote \\ back\/slash \n"')", R"("q\"uote \\ back/slash \n")"},
      {"json", R"('"q\"uote \\ back\/slash \n"')", R"("q\"uote \\ back\/slash \n")"},
      {"jsonb", R"('"\u00e9 \ud83d\ude00 \u0001"')", "\"\u00e9 \U0001F600 \\u0001\""},
      {"json", R"('"\u00e9 \ud83d\ude00 \u0001"')", R"("\u00e9 \ud83d\ude00 \u0001")"},
      {"json", R"(' "padded" ')", R"( "padded" )"},
      {"jsonb", "'null'", "null"},
      {"json", "' null '", " null "},
      {"jsonb", R"('{"s": "hello", "e": ""}')", Json::parse(R"({"e": "", "s": "hello"})")},
      {"jsonb[]", R"(ARRAY['"a"'::jsonb, '""'::jsonb, NULL])", Json::parse(R"(["a", "", null])")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// Any other value given for a json or jsonb column is the document itself, whatever its kind.
TEST_F(PgRoundTripTest, JsonScalarDocumentsSaveBackUnchanged) {
  const RoundTrip cases[] = {
      {"json", "'5'", 5},
      {"jsonb", "'5'", 5},
      {"json", "'-2.5'", -2.5},
      {"jsonb", "'0.125'", 0.125},
      {"json", "'true'", true},
      {"jsonb", "'false'", false},
      {"json", "'[1,true,{\"a\":null}]'", Json::parse(R"([1, true, {"a": null}])")},
      {"jsonb", "'[]'", Json::array()},
      {"json", "'{}'", Json::object()},
      {"json[]", "ARRAY['5'::json, 'true'::json, '[1]'::json, NULL]", Json::parse("[5, true, [1], null]")},
      {"jsonb[]", "ARRAY['-2.5'::jsonb, 'false'::jsonb, '{}'::jsonb]", Json::parse("[-2.5, false, {}]")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// Years past 32767 and before 1, to both ends of the server's range.
TEST_F(PgRoundTripTest, ExtremeDatesSaveBackUnchanged) {
  const RoundTrip cases[] = {
      {"date", "'40000-01-01'", "40000-01-01"},
      {"date", "'5874897-12-31'", "5874897-12-31"},
      {"date", "'0044-03-15 BC'", "0044-03-15 BC"},
      {"date", "'4714-11-24 BC'", "4714-11-24 BC"},
      {"timestamptz", "'294276-12-31 23:59:59+00'", "294276-12-31 23:59:59+00:00"},
      {"timestamptz", "'4714-11-24 00:00:00+00 BC'", "4714-11-24 00:00:00+00:00 BC"},
      {"timestamp", "'294276-12-31 23:59:59.999999'", "294276-12-31 23:59:59.999999"},
      {"timestamp", "'0001-03-01 12:30:00 BC'", "0001-03-01 12:30:00 BC"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// Types without a decoder of their own show the server's text; the JSON inside arrays and
// records keeps the server's text too.
TEST_F(PgRoundTripTest, ServerTextFormsSaveBackUnchanged) {
  execute(id_, "CREATE TYPE " + table("mood") + " AS ENUM ('sad', 'ok')");
  execute(id_, "CREATE TYPE " + table("floatrange") + " AS RANGE (subtype = float8)");
  execute(id_, "CREATE TYPE " + table("pair") + " AS (doc json, n integer)");
  execute(id_, "CREATE TYPE " + table("indexed") + " AS (doc tsvector, n integer)");
  const RoundTrip cases[] = {
      {"tsvector", "'a fat cat:3A rat'", "'a' 'cat':3A 'fat' 'rat'"},
      {"tsquery", "'fat & (rat | !cat)'", "'fat' & ( 'rat' | !'cat' )"},
      {"pg_lsn", "'16/B374D848'", "16/B374D848"},
      {"regclass", "'pg_class'", "pg_class"},
      {"regtype", "'int4'", "integer"},
      {"txid_snapshot", "'10:20:10,14,15'", "10:20:10,14,15"},
      {"int4multirange", "'{[1,3),[5,7)}'", "{[1,3),[5,7)}"},
      {table("floatrange"), "'[1.5,2.25)'", "[1.5,2.25)"},
      {table("floatmultirange"), "'{[1.5,2.25)}'", "{[1.5,2.25)}"},
      {table("mood"), "'ok'", "ok"},
      {"tsvector[]", R"(ARRAY['a:1'::tsvector, NULL])", R"({'a':1,NULL})"},
      {"json", R"('{"b":1,"a":[1.5,"x"]}')", Json::parse(R"({"b":1,"a":[1.5,"x"]})")},
      {"json[]", R"(ARRAY['{"b":1}'::json, NULL])", Json::parse(R"([{"b":1}, null])")},
      {"jsonb[]", R"(ARRAY['[1, 2]'::jsonb])", Json::parse("[[1, 2]]")},
      {table("pair"), R"(ROW('{"n":1.50}', 2))", R"(("{""n"":1.50}",2))"},
      {table("indexed"), "ROW('a:1', 2)", "('a':1,2)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// Plain json keeps its text: a document naming a key twice shows as that text, which saves back
// as it is (read as a JSON value it would keep one of the members).
TEST_F(PgRoundTripTest, JsonWithRepeatedKeysKeepsItsText) {
  const RoundTrip cases[] = {
      {"json", R"('{"a":1,"a":2}')", R"({"a":1,"a":2})"},
      {"json", R"('{"o":{"k":1,"\u006b":2}}')", R"({"o":{"k":1,"\u006b":2}})"},
      {"json", R"('[{"a":1},{"a":2}]')", Json::parse(R"([{"a":1},{"a":2}])")},
      {"jsonb", R"('{"a":1,"a":2}')", Json::parse(R"({"a":2})")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// Every array element type: the cell as shown saves back as the same array, the server's text
// compared before and after. Arrays whose elements the binder rebuilds from JSON show as JSON
// arrays (nested for more dimensions); the others show element texts the server reads back.
TEST_F(PgRoundTripTest, ArraysOfEveryElementTypeSaveBackUnchanged) {
  execute(id_, "CREATE TYPE " + table("mood") + " AS ENUM ('sad', 'ok')");
  execute(id_, "CREATE TYPE " + table("pair") + " AS (n integer, s text)");
  const RoundTrip cases[] = {
      {"date[]", "'{2024-02-29,infinity,NULL,0044-03-15 BC}'",
       Json::parse(R"(["2024-02-29", "infinity", null, "0044-03-15 BC"])")},
      {"bytea[]", R"('{"\\x00ff",NULL,"\\x"}')", Json::parse(R"(["AP8=", null, ""])")},
      {table("mood") + "[]", "'{ok,sad,NULL}'", Json::parse(R"(["ok", "sad", null])")},
      {table("pair") + "[]", R"(ARRAY[ROW(1, 'a,b'), ROW(NULL, 'q"')]::)" + table("pair") + "[]",
       Json::parse(R"j(["(1,\"a,b\")", "(,\"q\"\"\")"])j")},
      {"interval[]", "'{1 year 2 mons, -3 days 04:05:06.5}'",
       Json::parse(R"(["1 year 2 mons", "-3 days 04:05:06.5"])")},
      {"int4range[]", "'{\"[1,5)\",empty}'", Json::parse(R"x(["[1,5)", "empty"])x")},
      {"tstzrange[]", R"x('{"[2024-01-01 00:00:00+00,)"}')x",
       Json::parse(R"x(["[\"2024-01-01 00:00:00+00:00\",)"])x")},
      {"inet[]", "'{10.0.0.1/8,::1}'", Json::parse(R"(["10.0.0.1/8", "::1"])")},
      {"cidr[]", "'{10.0.0.0/8}'", Json::parse(R"(["10.0.0.0/8"])")},
      {"macaddr[]", "'{08:00:2b:01:02:03}'", Json::parse(R"(["08:00:2b:01:02:03"])")},
      {"int[][]", "'{{1,2},{3,NULL}}'", Json::parse("[[1, 2], [3, null]]")},
      {"text[][]", R"('{{"a\"",b},{NULL,""}}')", Json::parse(R"([["a\"", "b"], [null, ""]])")},
      {"timestamp[]", "'{2024-03-05 13:45:07.123456,-infinity}'",
       Json::parse(R"(["2024-03-05 13:45:07.123456", "-infinity"])")},
      {"timestamptz[]", "'{2024-03-05 11:45:07.5+00}'", Json::parse(R"(["2024-03-05 11:45:07.5+00:00"])")},
      {"time[]", "'{13:45:07.25,24:00:00}'", Json::parse(R"(["13:45:07.25", "24:00:00"])")},
      {"timetz[]", "'{13:45:07+02}'", Json::parse(R"(["13:45:07+02:00"])")},
      // In the wire form's groups of four fraction digits, which the column's scale brings back.
      {"numeric(12, 2)[]", "'{1.50,NaN,-0.25}'", Json::parse(R"(["1.50", "NaN", "-0.25"])")},
      {"float8[]", "'{1.5,Infinity,-Infinity,NaN}'", Json::parse(R"([1.5, "Infinity", "-Infinity", "NaN"])")},
      {"float4[]", "'{0.1,-Infinity}'", Json::parse(R"([0.10000000149011612, "-Infinity"])")},
      {"int2[]", "'{-32768,32767}'", Json::parse("[-32768, 32767]")},
      {"int8[]", "'{9007199254740993,1}'", Json::parse(R"(["9007199254740993", 1])")},
      {"bool[]", "'{t,f,NULL}'", Json::parse("[true, false, null]")},
      {"uuid[]", "'{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}'",
       Json::parse(R"(["a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"])")},
      {"varchar(5)[]", R"('{"a b","c,d"}')", Json::parse(R"(["a b", "c,d"])")},
      {"char(3)[]", "'{ab,x}'", Json::parse(R"(["ab ", "x  "])")},
      {"money[]", "'{1.50}'", Json::parse(R"(["1.50"])")},
      {"bit(3)[]", "'{101}'", Json::parse(R"(["101"])")},
      {"varbit[]", "'{1,0101}'", Json::parse(R"(["1", "0101"])")},
      {"point[]", R"x('{"(1,2)"}')x", Json::parse(R"x(["(1,2)"])x")},
      {"oid[]", "'{42}'", Json::parse(R"(["42"])")},
      {"json[]", R"(ARRAY['{"a":1,"a":2}'::json])", R"({"{\"a\":1,\"a\":2}"})"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) expect_round_trip(cases[i], static_cast<int>(i));
}

// A cell whose shown form cannot be saved back exactly leaves its column read-only (read from a
// table: a computed value is read-only in any case).
TEST_F(PgBrowsingTest, ArraysNotStartingAtOneAreReadOnly) {
  execute(id_,
          "CREATE TABLE " + table("shifted") + " AS SELECT '[0:1]={1,2}'::int4[] AS shifted, 1 AS plain");
  const Json result = execute(id_, "SELECT shifted, plain FROM " + table("shifted"));
  ASSERT_EQ(result["rows"].size(), 1u) << result.dump();
  EXPECT_EQ(result["rows"][0][0], Json::parse("[1, 2]"));
  EXPECT_EQ(result["columns"][0]["editability"], "readonly") << result["columns"].dump();
  EXPECT_EQ(result["columns"][1]["editability"], "native") << result["columns"].dump();
}

// A number the user types for a numeric column keeps all its digits.
TEST_F(PgRoundTripTest, JsonNumbersForNumericColumnsKeepTheirDigits) {
  execute(id_, "CREATE TABLE " + table("num") + " (id integer PRIMARY KEY, v numeric)");
  const Json where = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", table("num")}};
  Json insert = where;
  insert["data"] = {{"id", 1}, {"v", 3.141592653589793}};
  ok("rows_insert", insert);
  insert["data"] = {{"id", 2}, {"v", 0.1}};
  ok("rows_insert", insert);
  Json update = where;
  update["primaryKey"] = {{"id", 2}};
  update["data"] = {{"v", 2.718281828459045}};
  ok("rows_update", update);
  EXPECT_EQ(server_texts("num"), (std::vector<std::string>{"3.141592653589793", "2.718281828459045"}));
  ok("rows_update_cell", {{"connectionId", id_},
                          {"table", table("num")},
                          {"rowId", 1},
                          {"column", "v"},
                          {"databaseType", "postgresql"},
                          {"newValue", 1.2345678901234567}});
  EXPECT_EQ(server_texts("num"), (std::vector<std::string>{"1.2345678901234567", "2.718281828459045"}));
}

// A row edit of another column, whether it sends that column alone or the whole row as shown,
// leaves json cells with numbers a double would change as they were, byte for byte.
TEST_F(PgBrowsingTest, EditingAnotherColumnLeavesJsonCellsByteEqual) {
  execute(id_, "CREATE TABLE " + table("docs") + " (id integer PRIMARY KEY, name text, v json, w jsonb)");
  execute(id_, "INSERT INTO " + table("docs") +
                   R"( VALUES (1, 'a', '{"x" : 0.1000000000000000055511151231257827, "y": [-0, 1e5]}', )"
                   R"('{"big": 12345678901234567890123, "nested": {"e": 1.5E-400}}'))");
  const std::vector<std::string> json_before = server_texts("docs", "v");
  const std::vector<std::string> jsonb_before = server_texts("docs", "w");
  const Json where = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", table("docs")}};
  const Json shown = ok("rows_list", where)["rows"][0];
  ASSERT_EQ(shown[2], json_before[0]);
  ASSERT_EQ(shown[3], jsonb_before[0]);

  Json alone = where;
  alone["primaryKey"] = {{"id", 1}};
  alone["data"] = {{"name", "b"}};
  EXPECT_EQ(ok("rows_update", alone), 1);
  Json whole = alone;
  whole["data"] = {{"name", "c"}, {"v", shown[2]}, {"w", shown[3]}};
  EXPECT_EQ(ok("rows_update", whole), 1);
  EXPECT_EQ(ok("rows_update_cell", {{"connectionId", id_},
                                    {"table", table("docs")},
                                    {"rowId", 1},
                                    {"column", "name"},
                                    {"databaseType", "postgresql"},
                                    {"newValue", "d"}}),
            1);

  EXPECT_EQ(server_texts("docs", "name"), std::vector<std::string>{"d"});
  EXPECT_EQ(server_texts("docs", "v"), json_before);
  EXPECT_EQ(server_texts("docs", "w"), jsonb_before);
}

// A text that is not the Base64 a bytea cell shows is refused, not stored as its characters.
TEST_F(PgRoundTripTest, TextThatIsNotBase64IsRefusedForBytea) {
  execute(id_, "CREATE TABLE " + table("bin") + " (id integer PRIMARY KEY, v bytea)");
  execute(id_, "INSERT INTO " + table("bin") + R"( VALUES (1, '\x01'))");
  for (const char* text : {"AP8", "\\x41", "AP8Q!"}) {
    const Json error = fail("rows_update_cell", {{"connectionId", id_},
                                                 {"table", table("bin")},
                                                 {"rowId", 1},
                                                 {"column", "v"},
                                                 {"databaseType", "postgresql"},
                                                 {"newValue", text}});
    EXPECT_EQ(error["code"], "VALID_001") << text;
    EXPECT_NE(error["message"].get<std::string>().find("Invalid bytea value"), std::string::npos)
        << error.dump();
  }
  EXPECT_EQ(server_texts("bin"), std::vector<std::string>{"\\x01"});
}

TEST_F(PgBrowsingTest, LongInListsAnswerAndKeepTheConnection) {
  const auto in_list = [&](int count) {
    Json values = Json::array();
    for (int i = 1; i <= count; ++i) values.push_back(i % 2 == 0 ? i : -i);
    return Json::array({Json::array({"id", "IN", values})});
  };
  const Json page = list({{"filters", in_list(30000)}, {"pageSize", 500}});
  EXPECT_EQ(page["rows"].size(), 100u) << page.dump().substr(0, 300);
  const Json refused = fail("rows_list", {{"connectionId", id_},
                                          {"databaseName", "qm"},
                                          {"table", table("items")},
                                          {"filters", in_list(70000)}});
  EXPECT_EQ(refused["code"], "VALID_001") << refused.dump();
  EXPECT_EQ(list({{"pageSize", 5}})["rows"].size(), 5u);
}

TEST_F(PgBrowsingTest, ApplyChangesRollsEverythingBackWhenTheThirdFails) {
  const Json statements = {"CREATE TABLE " + table("made") + " (x integer)", "-- comment only\n",
                           "ALTER TABLE " + table("missing") + " ADD COLUMN y integer"};
  const Json result =
      ok("structures_apply_changes",
         {{"connectionId", id_}, {"databaseName", "qm"}, {"table", "made"}, {"statements", statements}});
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["statementsExecuted"], 1);
  EXPECT_EQ(result["failedStatementIndex"], 2);
  EXPECT_NE(result["error"].get<std::string>().find("missing"), std::string::npos) << result.dump();
  EXPECT_TRUE(execute(id_, "SELECT 1 FROM information_schema.tables WHERE table_schema = '" + space_ +
                               "' AND table_name = 'made'")["rows"]
                  .empty());
  // The connection is usable afterwards and not left in a transaction.
  const Json applied =
      ok("structures_apply_changes", {{"connectionId", id_},
                                      {"databaseName", "qm"},
                                      {"table", "made"},
                                      {"statements", {"CREATE TABLE " + table("made") + " (x integer)"}}});
  EXPECT_EQ(applied["success"], true);
}

TEST_F(PgBrowsingTest, TruncateWithCascadeAndRestartIdentity) {
  execute(id_, "CREATE TABLE " + table("parent") + " (id serial PRIMARY KEY, v text)");
  execute(id_, "CREATE TABLE " + table("child") + " (p integer REFERENCES " + table("parent") + ")");
  execute(id_, "INSERT INTO " + table("parent") + " (v) VALUES ('a'), ('b')");
  execute(id_, "INSERT INTO " + table("child") + " VALUES (1)");
  const Json args = {{"connectionId", id_},
                     {"databaseName", "qm"},
                     {"table", table("parent")},
                     {"options", {{"cascade", true}, {"restartIdentity", true}}}};
  EXPECT_EQ(ok("tables_truncate", args), nullptr);
  EXPECT_NE(execution_log().back()["statement"].get<std::string>().find("RESTART IDENTITY CASCADE"),
            std::string::npos);
  EXPECT_EQ(execute(id_, "SELECT COUNT(*) FROM " + table("child"))["rows"][0][0], 0);
  execute(id_, "INSERT INTO " + table("parent") + " (v) VALUES ('c')");
  EXPECT_EQ(execute(id_, "SELECT id FROM " + table("parent"))["rows"][0][0], 1);
}

TEST_F(PgBrowsingTest, SchemaIsNeverCutByTheAutoLimit) {
  const std::string app_db = (dir_.path() / "com.quillmere.desktop" / "quillmere.db").string();
  const std::string set =
      "sqlite3 '" + app_db +
      "' \"INSERT OR REPLACE INTO user_settings (key, value) VALUES ('auto_limit.limit', '2')\"";
  ASSERT_EQ(std::system(set.c_str()), 0);
  app_.handle().try_state<services::Services>()->database->settings_changed();
  const std::string columns_sql =
      "SELECT column_name FROM information_schema.columns WHERE table_schema = '" + space_ +
      "' AND table_name = 'items'";
  EXPECT_EQ(execute(id_, columns_sql)["rows"].size(), 2u) << "the limit applies to reads";
  const Json schema =
      ok("tables_get_schema", {{"connectionId", id_}, {"databaseName", "qm"}, {"table", table("items")}});
  ASSERT_EQ(schema["columns"].size(), 3u) << schema.dump();
  EXPECT_EQ(schema["columns"][2]["name"], "grp");
}

TEST_F(PgBrowsingTest, ListingsAndStructure) {
  const Json tables = ok("tables_list", {{"connectionId", id_}, {"database", "qm"}});
  bool found = false;
  for (const Json& t : tables)
    found = found || (t["name"] == "items" && t["schema"] == space_ && t["type"] == "table");
  EXPECT_TRUE(found) << tables.dump();
  // Every browsing command takes the same pair: the connection's database and a table named
  // with its schema.
  const Json named = {{"connectionId", id_}, {"databaseName", "qm"}, {"table", table("items")}};
  const Json structure = ok("structures_get_table", named);
  EXPECT_EQ(structure["type"], "Relational");
  EXPECT_EQ(structure["data"]["columns"].size(), 3u) << structure.dump();
  const std::string ddl = ok("structures_get_ddl", named);
  EXPECT_NE(ddl.find("CREATE TABLE \"" + space_ + "\".\"items\""), std::string::npos) << ddl;
  EXPECT_EQ(list(Json::object())["rows"].size(), 100u);
  execute(id_,
          "CREATE FUNCTION " + table("twice") + "(x integer) RETURNS integer LANGUAGE sql AS 'SELECT x * 2'");
  const std::string routine = ok("structures_get_routine_ddl", {{"connectionId", id_},
                                                                {"databaseName", "qm"},
                                                                {"routineName", table("twice")},
                                                                {"routineType", "function"}});
  EXPECT_NE(routine.find("FUNCTION " + space_ + ".twice(x integer)"), std::string::npos) << routine;
  // A bare name is a table of "public"; the database argument is never read as a schema.
  const Json bare =
      fail("structures_get_table", {{"connectionId", id_}, {"databaseName", space_}, {"table", "items"}});
  EXPECT_EQ(bare["code"], "RES_001");
  EXPECT_NE(bare["message"].get<std::string>().find("schema 'public'"), std::string::npos) << bare.dump();
  const Json databases = ok("databases_list", {{"connectionId", id_}});
  EXPECT_NE(std::find(databases.begin(), databases.end(), Json("qm")), databases.end()) << databases.dump();
  const Json info = ok("databases_get_info", {{"connectionId", id_}, {"databaseName", "qm"}});
  EXPECT_EQ(info["name"], "qm");
  EXPECT_EQ(execution_log().back()["statement"], "-- DATABASE INFO: qm");
  const Json overview = ok("databases_get_overview", {{"connectionId", id_}});
  EXPECT_EQ(overview["database_name"], "qm");
  EXPECT_FALSE(overview["version"].is_null());
}

// A page is logged once it is answered, as one run of its statement with the rows it read.
TEST_F(PgBrowsingTest, APageIsLoggedAfterItsAnswer) {
  const std::size_t before = execution_log().size();
  EXPECT_EQ(list({{"page", 2}, {"pageSize", 30}})["rows"].size(), 30u);
  const std::vector<Json> log = execution_log_reaching(before + 1);
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_NE(log.back()["statement"].get<std::string>().find("items"), std::string::npos) << log.back().dump();
  EXPECT_EQ(log.back()["rowCount"], 30) << log.back().dump();
}

// A statement the user wrote (typed, or tracked for a cancel) runs as long as the server
// computes; one the core sends on its own (a row page: neither) ends at the reply deadline.
TEST_F(PgBrowsingTest, OnlyTheCoresOwnStatementsEndAtTheReplyDeadline) {
  std::optional<Json> config = pg_connection_config(url_);
  ASSERT_TRUE(config);
  (*config)["options"] = {{"serverReplyDeadlineMs", 500}};
  const std::string id =
      connect({{"name", space_ + "_deadline"}, {"type", "postgresql"}, {"config", *config}});
  const struct {
    const char* origin;
    Json options;
    bool answered;
  } cases[] = {
      {"typed by the user", {{"userAuthored", true}}, true},
      {"tracked", {{"queryId", space_ + "_tracked"}}, true},
      {"the core's own", Json::object(), false},
  };
  for (const auto& c : cases) {
    const Answer answer = app_.invoke(
        "db_queries_execute",
        {{"connectionId", id}, {"query", "SELECT pg_sleep(1.5) AS slept"}, {"options", c.options}});
    EXPECT_EQ(answer.ok, c.answered) << c.origin << ": " << answer.value.dump();
    if (c.answered) continue;
    EXPECT_EQ(answer.value.value("code", ""), "CONN_011") << answer.value.dump();
    EXPECT_NE(answer.value.dump().find("reply deadline (500 ms)"), std::string::npos) << answer.value.dump();
    EXPECT_EQ(execute(id, "SELECT 1 AS one")["rows"][0][0], 1);
  }
}

// What a user's statement leaves in its server session (a setting, a temporary table, an
// advisory lock, a listen, a held cursor) is gone for the next command on that pooled connection,
// with row pages read before and after it: a page never carries it on. The connection has one
// pooled server session, so every command below runs in the same one (the probe checks it).
TEST_F(PgBrowsingTest, AUsersSessionStateReachesNoLaterCommand) {
  std::optional<Json> config = pg_connection_config(url_);
  ASSERT_TRUE(config);
  (*config)["connectionPooling"] = {{"minConnections", 1}, {"maxConnections", 1}};
  const std::string id = connect({{"name", space_ + "_one"}, {"type", "postgresql"}, {"config", *config}});
  const Json page = {
      {"connectionId", id}, {"databaseName", "qm"}, {"table", table("items")}, {"pageSize", 5}};
  const auto probe = [&](const std::string& expression) {
    const Json row =
        execute(id, "SELECT (" + expression + ")::text AS v, pg_backend_pid() AS pid")["rows"][0];
    return std::make_pair(row[0], row[1]);
  };
  const struct {
    const char* statement;
    const char* probe;
  } cases[] = {
      {"SET statement_timeout = '4321ms'", "current_setting('statement_timeout')"},
      {"SELECT set_config('search_path', 'pg_catalog', false)", "current_setting('search_path')"},
      {"SET application_name = 'qm_changed'", "current_setting('application_name')"},
      {"CREATE TEMP TABLE qm_scratch (a int)",
       "SELECT count(*) FROM pg_class WHERE relnamespace = pg_my_temp_schema()"},
      {"SELECT pg_advisory_lock(74265)",
       "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()"},
      {"LISTEN qm_channel", "SELECT count(*) FROM pg_listening_channels()"},
      {"DECLARE qm_cursor CURSOR WITH HOLD FOR SELECT 1", "SELECT count(*) FROM pg_cursors"},
  };
  // The front end's plain execute, a typed statement and a tracked one are all the user's.
  const Json origins[] = {Json::object(), {{"userAuthored", true}}, {{"queryId", space_ + "_q"}}};
  for (const auto& c : cases) {
    for (const Json& options : origins) {
      const auto before = probe(c.probe);
      EXPECT_EQ(ok("rows_list", page)["rows"].size(), 5u);
      ok("db_queries_execute", {{"connectionId", id}, {"query", c.statement}, {"options", options}});
      EXPECT_EQ(ok("rows_list", page)["rows"].size(), 5u) << c.statement;
      EXPECT_EQ(probe(c.probe), before) << c.statement << " " << options.dump();
    }
  }
}

// A change made to the table on another connection shows on the next page: a new column with
// its values, and changed and removed rows.
TEST_F(PgBrowsingTest, TheNextPageShowsTheTableAsItIsNow) {
  const Json page = {{"page", 1}, {"pageSize", 3}, {"sorts", {{{"column", "id"}, {"direction", "ASC"}}}}};
  EXPECT_EQ(ids(page), (std::vector<Json>{1, 2, 3}));
  std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdb((url_ + "?sslmode=require").c_str()),
                                                     &PQfinish);
  ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK) << PQerrorMessage(other.get());
  const std::string change = "ALTER TABLE " + table("items") + " ADD COLUMN extra text DEFAULT 'new'; " +
                             "UPDATE " + table("items") + " SET name = 'renamed' WHERE id = 2; " +
                             "DELETE FROM " + table("items") + " WHERE id = 1";
  std::unique_ptr<PGresult, decltype(&PQclear)> changed(PQexec(other.get(), change.c_str()), &PQclear);
  ASSERT_EQ(PQresultStatus(changed.get()), PGRES_COMMAND_OK) << PQerrorMessage(other.get());
  const Json listed = list(page);
  EXPECT_EQ(column_of(listed, "id"), (std::vector<Json>{2, 3, 4}));
  EXPECT_EQ(column_of(listed, "name"), (std::vector<Json>{"renamed", "item 3", "item 4"}));
  EXPECT_EQ(column_of(listed, "extra"), (std::vector<Json>{"new", "new", "new"}));
}

}  // namespace
}  // namespace quillmere::testing
