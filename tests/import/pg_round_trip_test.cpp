#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "import_app.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// What a table export writes, an import into a copy of the table puts back, on the local
// PostgreSQL server, in a schema of its own.
class PgRoundTripTest : public ImportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url);
    ASSERT_TRUE(config) << url;
    schema_ = "qm_round_trip_" + std::to_string(::getpid());
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    execute(id_, "CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  RoundTripEngine engine() const {
    return {id_,
            "qm",
            [schema = schema_](const std::string& name) { return schema + "." + name; },
            true,
            "CREATE TABLE {copy} (LIKE {source})",
            "SELECT s.id, s.v::text, c.v::text FROM {source} s FULL JOIN {copy} c USING (id) "
            "WHERE s.v::text IS DISTINCT FROM c.v::text"};
  }

  std::string schema_, id_;
};

TEST_F(PgRoundTripTest, EveryValueComesBackUnchanged) {
  const std::vector<RoundTripCase> cases = {
      {"bytea", {"'\\x00ff10'", "'\\x5c'", "'\\x41514944'"}},
      {"bytea", {"''"}},
      {"jsonb",
       {"'{\"b\":1,\"a\":[1,2.50,\"x\",null]}'", "'\"s\"'", "'12345678901234567890123'", "'[]'", "'true'",
        "'{\"t\":\"q\\\"u,o\\nte ü\"}'"}},
      // A JSON file writes the document null as null, which reads back as NULL.
      {"jsonb", {"'null'"}, {"csv"}},
      {"json", {"'{\"b\":1,\"a\":[2.50,1e300]}'"}},
      {"numeric(40,9)", {"'123456789012345678901234567890.123456789'", "'-0.000000001'", "'NaN'", "0"}},
      {"numeric", {"'NaN'", "'Infinity'", "'-Infinity'", "'123456789012345678901234567890123'", "'12.5000'"}},
      // Each value with the scale it was given, not whole digit groups.
      {"numeric", {"0.10", "2.500", "1e30", "-1e-21", "12345678901234567890.123", "0.000"}},
      {"numeric(12,2)", {"1.10"}},
      {"numeric[]", {"'{2.500,0.10,NULL}'"}},
      {"interval", {"'-1 days +02:00:00'", "'1 year 2 mons 3 days 04:05:06.5'"}},
      {"money", {"-1234.56", "0"}},
      {"tstzrange", {"'[2024-01-01 00:00:00+00,2024-01-02 10:30:00+00)'", "'empty'"}},
      {"double precision", {"'NaN'", "'Infinity'", "'-Infinity'", "1.5e300", "0.1", "'-0'", "5e-324"}},
      {"real", {"'NaN'", "0.1", "'-Infinity'", "3.4e38"}},
      {"integer[]", {"'{1,NULL,3}'", "'{}'", "'{{1,2},{3,4}}'"}},
      {"text[]", {"'{\"a,b\",\"c\\\"d\",NULL,\"\",\"NULL\",\"{x}\"}'"}},
      {"date", {"'2024-02-29'", "'0044-03-15 BC'"}},
      {"timestamp", {"'2024-03-05 13:45:07.123456'", "'2024-03-05 13:45:07'"}},
      {"timestamptz", {"'2024-03-05 13:45:07.5+02'", "'1999-12-31 23:59:59.999999-09:30'"}},
      {"time", {"'13:45:07.25'", "'00:00:00'"}},
      {"timetz", {"'13:45:07.25+02'"}},
      {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
      {"boolean", {"true", "false"}},
      {"text",
       {"E'a\\nb\\r\\nc'", "'q\"u''o,te'", "'ünï 😀'", "' lead'", "'007'", "'1e3'", "'true'", "'NaN'",
        "'null'", "E'tab\\there'", "'c:\\dir\\'", "'\\N'",
        // Escapes past the first eight bytes, in the last word and in a text of whole words.
        "E'a long text with\\ta tab past eight'", "E'0123456789abcdef\\n'", "E'01234567\\\\'",
        "'a text of sixteen'"}},
      // An empty text is written apart from NULL, so a column that refuses NULL takes it back.
      {"varchar(10)", {"''", "'x'"}},
      {"text NOT NULL", {"''", "'x'"}, {"csv", "json"}, false},
      {"bigint", {"9007199254740993", "-9223372036854775808"}},
  };
  expect_round_trips(engine(), cases);
}

TEST_F(PgRoundTripTest, AnImportThatNamesNoDatabaseGoesToTheConnectedOne) {
  RoundTripEngine without = engine();
  without.import_names_database = false;
  expect_round_trips(without, {{"bytea", {"'\\x00ff10'"}},
                               {"jsonb", {"'{\"a\":2.50}'"}},
                               {"integer[]", {"'{{1,2},{3,4}}'"}},
                               {"double precision", {"'NaN'"}},
                               {"timestamptz", {"'2024-03-05 13:45:07.5+02'"}}});
}

TEST_F(PgRoundTripTest, BinaryTextThatIsNotBase64FailsItsBatch) {
  execute(id_, "CREATE TABLE " + schema_ + ".b (id integer, v bytea)");
  Json c = config(id_, schema_ + ".b", file("b.csv", "id,v\n1,not base64\n"), "csv");
  c["database"] = "qm";
  const Json result = ok("imports_from_csv", {{"config", c}});
  EXPECT_EQ(result.at("success"), false) << result;
  ASSERT_EQ(result.at("errors").size(), 1u);
  EXPECT_NE(result.at("errors")[0].at("error").get<std::string>().find("must be Base64 text"),
            std::string::npos)
      << result;
}

}  // namespace
}  // namespace quillmere::testing
