// The reply lines of a statement and of a rows page on a table of every built-in PostgreSQL type,
// byte for byte as the executable writes them, against files written from an earlier build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "support/pg_session_connection.h"
#include "support/process_session.h"
#include "support/reply_golden.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The INSERT names no columns, so both row constants must list their values in this order.
// {schema} is a placeholder for the two types created in the test's own schema, and it must be
// replaced before the text is used as SQL.
constexpr const char* kColumns =
    "id integer PRIMARY KEY, c_bool boolean, c_int2 int2, c_int4 int4, c_int8 int8, c_float4 float4, "
    "c_float8 float8, c_numeric numeric, c_numeric_scaled numeric(12,2), c_text text, c_varchar varchar(5), "
    "c_char char(3), c_qchar \"char\", c_name name, c_bytea bytea, c_date date, c_time time, c_timetz "
    "timetz, "
    "c_timestamp timestamp, c_timestamptz timestamptz, c_interval interval, c_uuid uuid, c_json json, "
    "c_jsonb jsonb, c_jsonpath jsonpath, c_oid oid, c_money money, c_inet inet, c_cidr cidr, "
    "c_macaddr macaddr, c_bit bit(5), c_varbit varbit, c_point point, c_line line, c_lseg lseg, c_box box, "
    "c_path path, c_polygon polygon, c_circle circle, c_int8range int8range, c_tsrange tsrange, "
    "c_tsvector tsvector, c_int4_array int4[], c_int8_array int8[], c_float8_array float8[], "
    "c_text_array text[], c_jsonb_array jsonb[], c_bytea_array bytea[], c_timestamptz_array timestamptz[], "
    "c_mood {schema}.mood, c_positive {schema}.positive";

// Ordinary and precision-sensitive values: 9007199254740993 is 2^53 + 1, which a double would
// round to 9007199254740992. Backslashes pass through C++ first, so \\t here reaches the server as
// \t and the E'' string turns it into a tab.
constexpr const char* kFirstRow =
    "(1, true, 7, -7, 9007199254740993, 0.1, 1e300, 10000000000000000000.000001, 1.50, "
    "E'quote \" backslash \\\\ tab \\t nl \\n bell \\x07 del \\x7f', 'ab', 'x', 'q', 'pg_class', "
    "'\\x010203', '2024-03-05', '13:45:07.5', '13:45:07.25-05:30', '2024-03-05 13:45:07.9', "
    "'2024-03-05 13:45:07.123+02', '1 year 2 mons 3 days 04:05:06.5', "
    "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"b\":1,\"a\":2}', "
    "'{\"s\": \"q\\\"\\u00e9\", \"n\": [1.0, 1e5, -0, 12345678901234567890], \"o\": {\"x\": null}}', "
    "'$.a[*] ? (@ > 1)', 42, 12.34, '192.168.0.1/24', '10.0.0.0/8', '08:00:2b:01:02:03', B'10110', B'1', "
    "'(1,2.5)', '{1,-1,0}', '[(0,0),(1,1)]', '((0,0),(2,3))', '[(0,0),(1,1),(2,0)]', '((0,0),(1,1),(2,0))', "
    "'<(1,2),3>', '[1,5]', '[2024-01-01 10:00,2024-01-02 00:00)', 'a fat cat', '{{1,2},{3,4}}', "
    "'{9007199254740992,1}', '{1.5,NaN,Infinity}', '{a,NULL,\"b c\"}', "
    "ARRAY['{\"a\":1}'::jsonb, NULL], ARRAY['\\x0102'::bytea], ARRAY['2024-03-05 13:45:07+02'::timestamptz], "
    "'happy', 5)";

// Edge values: infinities, NaN, empty strings, ranges and arrays, zero addresses and text outside
// ASCII. The last value must stay above 0 to satisfy the domain's check.
constexpr const char* kSecondRow =
    "(2, false, -32768, 2147483647, -9007199254740992, 'Infinity', '-Infinity', 'NaN', -0.01, "
    "'é ü 中文 😀', '', '', ' ', '', '', 'infinity', '00:00', '00:00+00', '-infinity', "
    "'1999-12-31 23:59:59.999999+00', '-1 day', '00000000-0000-0000-0000-000000000000', '[]', "
    "'\"text\"', '$', 0, -1.5, '::1', '::/0', '00:00:00:00:00:00', B'00000', B'', '(0,0)', '{0,1,0}', "
    "'[(0,0),(0,0)]', '((0,0),(0,0))', '((0,0))', '((0,0))', '<(0,0),0>', 'empty', 'empty', '', '{}', "
    "'{}', '{}', '{}', '{}', '{}', '{}', 'sad', 1)";

// What changes from run to run: the request's id, the elapsed time and the schema's name.
std::string stable_text(const std::string& line, const std::string& schema) {
  // The anchor limits this to the request id that opens the line, so {"id":12, becomes {"id":0,
  // while any later "id" in the reply stays under comparison.
  std::string text = std::regex_replace(line, std::regex("^\\{\"id\":[0-9]+,"), "{\"id\":0,");
  text = std::regex_replace(text, std::regex("\"executionTime\":[0-9]+"), "\"executionTime\":0");
  // The schema name serves as the pattern unescaped, which works because it holds just letters,
  // digits and underscores.
  text = std::regex_replace(text, std::regex(schema), "SCHEMA");
  return text + "\n";
}

// Builds one table with two filled rows and one nearly empty row, then compares two kinds of reply
// with their stored files. The process id in the schema name keeps runs in parallel processes
// apart.
TEST(PgReplyBytes, ExecuteAndRowsPageOfEveryTypeWriteTheSameReplyLines) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  QuillmereSession session;
  PgSessionConnection pg(session, url);
  ASSERT_FALSE(pg.id().empty());
  const std::string id = pg.id();
  const std::string schema = "qm_e2e_bytes_" + std::to_string(::getpid());
  const std::string table = schema + ".every_type";
  pg.run("CREATE SCHEMA " + schema);
  pg.run("CREATE TYPE " + schema + ".mood AS ENUM ('sad', 'happy')");
  pg.run("CREATE DOMAIN " + schema + ".positive AS integer CHECK (VALUE > 0)");
  // The braces are escaped because a regular expression would otherwise read them as a repeat
  // count. The enum and the domain must already exist when this statement runs.
  pg.run("CREATE TABLE " + table + " (" + std::regex_replace(kColumns, std::regex("\\{schema\\}"), schema) +
         ")");
  pg.run("INSERT INTO " + table + " VALUES " + kFirstRow + ", " + kSecondRow);
  // Every column except id is NULL here, which covers the null form of each type.
  pg.run("INSERT INTO " + table + " (id) VALUES (3)");
  // The rows page request needs a database name, so the server is asked for the one the test URL
  // leads to.
  const std::string database = pg.run("SELECT current_database()")["rows"][0][0];

  // Twice each: what a connection keeps between commands must not change a later reply.
  for (int pass = 0; pass < 2; ++pass) {
    // Both passes use the same files, so a failure in pass 1 alone points to something kept from
    // pass 0.
    SCOPED_TRACE(pass);
    pg.run("SELECT * FROM " + table + " ORDER BY id");
    // The raw line has to be taken before the next request, which would replace it. Comparing
    // parsed JSON would hide differences in spacing, key order or number spelling.
    expect_reply_golden("pg_every_type_execute.txt", stable_text(session.last_reply_line(), schema));
    // With three rows in the table, a page size of 2 makes the page smaller than the table.
    const Json page = session.request(
        "rows_list", {{"connectionId", id}, {"databaseName", database}, {"table", table}, {"pageSize", 2}});
    ASSERT_TRUE(page.contains("ok")) << page.dump();
    expect_reply_golden("pg_every_type_rows_page.txt", stable_text(session.last_reply_line(), schema));
  }
  // CASCADE also removes the table, the enum and the domain inside the schema.
  pg.run("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace
}  // namespace quillmere::testing
