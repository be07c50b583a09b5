// Literal-to-JSON decoding of every built-in type and its array form, on the local server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

// Both helpers send their expressions as the text of a plain SELECT without parameters, so each
// value passes through the decoding that any read gets.
class PgDecode : public testing::PgProviderTest {
 protected:
  // The text is pasted in unchanged, so a comma-separated list gives one row with several columns,
  // and aliases work too.
  QueryResult select(const std::string& expressions) {
    return provider_->execute_read("SELECT " + expressions, {});
  }
  // Takes the first column of the only row; a SQL NULL comes back as a JSON null.
  Json cell(const std::string& expression) { return select(expression).rows.cell_json(0, 0); }
};

// Integers stay JSON numbers only up to 9007199254740991 (2^53 - 1) on either side of zero. One
// further, 9007199254740992 becomes a string, because a reader that keeps numbers as doubles could
// no longer tell it from its neighbour. A float4 is widened to a double, so 0.1 shows as
// 0.10000000149011612. NaN and the infinities are strings, as JSON has no numbers for them.
TEST_F(PgDecode, LiteralsBecomeTheirJsonValues) {
  // A numeric is a string whatever its size, with its scale kept (0.10 stays 0.10) and no exponent
  // (1e30 is written out in full). A timestamptz is shown in UTC, so 13:45:07.123+02 becomes
  // 11:45:07.123+00:00, while a timetz keeps its own offset, filled out to +02:00. A bytea turns
  // into Base64: the bytes 01 02 03 give AQID. Values of json and jsonb are parsed into the result
  // rather than quoted.
  const struct {
    const char* expression;
    // Arrays nest by dimension and lose their lower bounds: '[0:1]={1,2}' gives [1,2]. A NULL
    // element is a JSON null, while a NULL array is null as a whole. Two types read differently
    // inside an array: money is 1.50 there but $12.34 alone, and tstzrange bounds end in +00:00
    // there but in +00 alone. Ranges over integers come in the server's canonical form, so [1,5]
    // becomes [1,6), while the numrange [1.5,2] stays as written.
    Json expected;
  } cases[] = {
      {"true", true},
      {"7::int2", 7},
      {"-7::int4", -7},
      {"9007199254740991::int8", 9007199254740991},
      {"9007199254740992::int8", "9007199254740992"},
      {"-9007199254740991::int8", -9007199254740991},
      {"-9007199254740992::int8", "-9007199254740992"},
      {"0.1::float4", 0.10000000149011612},
      {"2.5::float8", 2.5},
      {"'NaN'::float8", "NaN"},
      {"'Infinity'::float4", "Infinity"},
      {"'-Infinity'::float8", "-Infinity"},
      {"1.50::numeric", "1.50"},
      {"100::numeric", "100"},
      {"1.00::numeric", "1.00"},
      {"0.5::numeric", "0.5"},
      {"0.000001::numeric", "0.000001"},
      {"0.0000001::numeric", "0.0000001"},
      {"0.00000001::numeric", "0.00000001"},
      {"1000000000000000::numeric", "1000000000000000"},
      {"10000000000000000000::numeric", "10000000000000000000"},
      {"100000000000000000000::numeric", "100000000000000000000"},
      {"-2.25::numeric", "-2.25"},
      {"-0.0000001::numeric", "-0.0000001"},
      {"0.00012::numeric", "0.00012"},
      {"-123456789.5::numeric", "-123456789.5"},
      {"0::numeric", "0"},
      // The scale each value has, as the server writes it (not whole digit groups).
      {"0.10::numeric", "0.10"},
      {"0.00::numeric", "0.00"},
      {"1e30::numeric", "1000000000000000000000000000000"},
      {"-1e-21::numeric", "-0.000000000000000000001"},
      {"12345678901234567890.123::numeric", "12345678901234567890.123"},
      {"10000.0001::numeric", "10000.0001"},
      {"'NaN'::numeric", "NaN"},
      {"'Infinity'::numeric", "Infinity"},
      {"'text'::text", "text"},
      {"'ab'::varchar(5)", "ab"},
      {"'x'::char(3)", "x  "},
      {"'q'::\"char\"", "q"},
      {"'pg_class'::name", "pg_class"},
      {"'lit'::unknown", "lit"},
      {"'2024-03-05'::date", "2024-03-05"},
      {"'infinity'::date", "infinity"},
      {"'0044-03-15 BC'::date", "0044-03-15 BC"},
      {"'24:00:00'::time", "24:00:00"},
      {"'13:45:07+05:30:15'::timetz", "13:45:07+05:30:15"},
      {"'0044-03-15 10:00:00.000001 BC'::timestamp", "0044-03-15 10:00:00.000001 BC"},
      {"'294276-12-31 23:59:59.99999'::timestamp", "294276-12-31 23:59:59.99999"},
      {"'-infinity'::timestamptz", "-infinity"},
      {"'13:45:07'::time", "13:45:07"},
      {"'13:45:07.5'::time", "13:45:07.5"},
      {"'13:45:07+02'::timetz", "13:45:07+02:00"},
      {"'13:45:07.25-05:30'::timetz", "13:45:07.25-05:30"},
      {"'2024-03-05 13:45:07'::timestamp", "2024-03-05 13:45:07"},
      {"'2024-03-05 13:45:07.9'::timestamp", "2024-03-05 13:45:07.9"},
      {"'2024-03-05 13:45:07.123+02'::timestamptz", "2024-03-05 11:45:07.123+00:00"},
      {"'\\x010203'::bytea", "AQID"},
      {"''::bytea", ""},
      {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"'{\"b\":1,\"a\":2}'::json", Json::parse(R"j({"b":1,"a":2})j")},
      {"'[1, \"x\"]'::jsonb", Json::parse(R"j([1,"x"])j")},
      {"'$.a[*] ? (@ > 1)'::jsonpath", "$.\"a\"[*]?(@ > 1)"},
      {"42::oid", "42"},
      {"'1 year 2 mons 3 days 04:05:06.5'::interval", "1 year 2 mons 3 days 04:05:06.5"},
      {"'0'::interval", "00:00:00"},
      {"'-1 days +02:00:00'::interval", "-1 days +02:00:00"},
      {"'[2024-01-01 00:00+00,2024-01-02 10:30+00)'::tstzrange",
       "[\"2024-01-01 00:00:00+00\",\"2024-01-02 10:30:00+00\")"},
      // The server's own text, in the session's lc_monetary.
      {"12.34::money", "$12.34"},
      {"'-1234.56'::money", "-$1,234.56"},
      {"'192.168.0.1'::inet", "192.168.0.1"},
      {"'192.168.0.1/24'::inet", "192.168.0.1/24"},
      {"'10.0.0.0/8'::cidr", "10.0.0.0/8"},
      {"'::1'::inet", "::1"},
      {"'08:00:2b:01:02:03'::macaddr", "08:00:2b:01:02:03"},
      {"'08:00:2b:01:02:03:04:05'::macaddr8", "08:00:2b:01:02:03:04:05"},
      {"B'10110'::bit(5)", "10110"},
      {"B'1'::varbit", "1"},
      {"'(1,2.5)'::point", "(1,2.5)"},
      {"'[(0,0),(1,1)]'::lseg", "[(0,0),(1,1)]"},
      {"'((0,0),(2,3))'::box", "(2,3),(0,0)"},
      {"'{1,-1,0}'::line", "{1,-1,0}"},
      {"'<(1,2),3>'::circle", "<(1,2),3>"},
      {"'[(0,0),(1,1)]'::path", "[(0,0),(1,1)]"},
      {"'((0,0),(1,1),(1,0))'::polygon", "((0,0),(1,1),(1,0))"},
      {"'[1,5)'::int4range", "[1,5)"},
      {"'[1,5]'::int8range", "[1,6)"},
      {"'empty'::int4range", "empty"},
      {"'(,3)'::int4range", "(,3)"},
      {"'[2024-01-01,2024-02-01)'::daterange", "[2024-01-01,2024-02-01)"},
      {"'[2024-01-01 10:00,2024-01-02 00:00)'::tsrange", "[\"2024-01-01 10:00:00\",\"2024-01-02 00:00:00\")"},
      {"'[1.5,2]'::numrange", "[1.5,2]"},
      {"ROW(1, 'a b', NULL)", "(1,\"a b\",)"},
      {"NULL::int4", nullptr},
      {"NULL::int4[]", nullptr},
      // Arrays: every element decoded as its scalar, nested per dimension.
      {"ARRAY[true,false]", Json::parse("[true,false]")},
      {"'{1,NULL,3}'::int4[]", Json::parse("[1,null,3]")},
      {"'{}'::int4[]", Json::array()},
      {"'{{1,2},{3,4}}'::int4[]", Json::parse("[[1,2],[3,4]]")},
      {"'[0:1]={1,2}'::int4[]", Json::parse("[1,2]")},
      {"'{1,2}'::int2[]", Json::parse("[1,2]")},
      {"'{9007199254740992,1}'::int8[]", Json::parse(R"j(["9007199254740992",1])j")},
      {"'{0.1}'::float4[]", Json::parse("[0.10000000149011612]")},
      {"'{1.5,NaN,Infinity}'::float8[]", Json::parse(R"j([1.5,"NaN","Infinity"])j")},
      {"'{1.50,NULL,1e20}'::numeric[]", Json::parse(R"j(["1.50",null,"100000000000000000000"])j")},
      {"'{a,NULL,\"b c\"}'::text[]", Json::parse(R"j(["a",null,"b c"])j")},
      {"'{x}'::varchar[]", Json::parse(R"j(["x"])j")},
      {"'{a,b}'::\"char\"[]", Json::parse(R"j(["a","b"])j")},
      {"'{ab}'::bpchar[]", Json::parse(R"j(["ab"])j")},
      {"'{pg_class}'::name[]", Json::parse(R"j(["pg_class"])j")},
      {"'{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}'::uuid[]",
       Json::parse(R"j(["a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"])j")},
      {"'{2024-03-05,NULL}'::date[]", Json::parse(R"j(["2024-03-05",null])j")},
      {"'{13:45:07.5}'::time[]", Json::parse(R"j(["13:45:07.5"])j")},
      {"'{13:45:07+02}'::timetz[]", Json::parse(R"j(["13:45:07+02:00"])j")},
      {"'{\"2024-03-05 13:45:07.9\"}'::timestamp[]", Json::parse(R"j(["2024-03-05 13:45:07.9"])j")},
      {"'{\"2024-03-05 13:45:07+02\"}'::timestamptz[]", Json::parse(R"j(["2024-03-05 11:45:07+00:00"])j")},
      {"ARRAY['{\"a\":1}'::json]", Json::parse(R"j([{"a":1}])j")},
      {"ARRAY['{\"a\":1}'::jsonb, NULL]", Json::parse(R"j([{"a":1},null])j")},
      {"ARRAY['\\x0102'::bytea]", Json::parse(R"j(["AQI="])j")},
      {"ARRAY['$.a'::jsonpath]", Json::parse(R"j(["$.\"a\""])j")},
      {"ARRAY[42::oid]", Json::parse(R"j(["42"])j")},
      {"ARRAY['1 day'::interval]", Json::parse(R"j(["1 day"])j")},
      {"ARRAY[1.5::money]", Json::parse(R"j(["1.50"])j")},
      {"ARRAY['10.0.0.1'::inet]", Json::parse(R"j(["10.0.0.1"])j")},
      {"ARRAY['10.0.0.0/8'::cidr]", Json::parse(R"j(["10.0.0.0/8"])j")},
      {"ARRAY['08:00:2b:01:02:03'::macaddr]", Json::parse(R"j(["08:00:2b:01:02:03"])j")},
      {"ARRAY['08:00:2b:01:02:03:04:05'::macaddr8]", Json::parse(R"j(["08:00:2b:01:02:03:04:05"])j")},
      {"ARRAY[B'101'::bit(3)]", Json::parse(R"j(["101"])j")},
      {"ARRAY[B'1'::varbit]", Json::parse(R"j(["1"])j")},
      {"ARRAY['(1,2)'::point]", Json::parse(R"j(["(1,2)"])j")},
      {"ARRAY['[(0,0),(1,1)]'::lseg]", Json::parse(R"j(["[(0,0),(1,1)]"])j")},
      {"ARRAY['((0,0),(1,1))'::box]", Json::parse(R"j(["(1,1),(0,0)"])j")},
      {"ARRAY['{1,-1,0}'::line]", Json::parse(R"j(["{1,-1,0}"])j")},
      {"ARRAY['<(1,2),3>'::circle]", Json::parse(R"j(["<(1,2),3>"])j")},
      {"ARRAY['[(0,0),(1,1)]'::path]", Json::parse(R"j(["[(0,0),(1,1)]"])j")},
      {"ARRAY['((0,0),(1,1),(1,0))'::polygon]", Json::parse(R"j(["((0,0),(1,1),(1,0))"])j")},
      {"ARRAY['[1,2)'::int4range]", Json::parse(R"j(["[1,2)"])j")},
      {"ARRAY['[1,2)'::int8range]", Json::parse(R"j(["[1,2)"])j")},
      {"ARRAY['[1,2)'::numrange]", Json::parse(R"j(["[1,2)"])j")},
      {"ARRAY['[2024-01-01,2024-01-02)'::daterange]", Json::parse(R"j(["[2024-01-01,2024-01-02)"])j")},
      {"ARRAY['[2024-01-01,2024-01-02)'::tsrange]",
       Json::parse(R"j(["[\"2024-01-01 00:00:00\",\"2024-01-02 00:00:00\")"])j")},
      {"ARRAY['[2024-01-01 00:00+00,2024-01-02 00:00+00)'::tstzrange]",
       Json::parse(R"j(["[\"2024-01-01 00:00:00+00:00\",\"2024-01-02 00:00:00+00:00\")"])j")},
      {"ARRAY[ROW(1,'x')]", Json::parse(R"j(["(1,x)"])j")},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed expression names the case. The
  // comparison tells a string from a number, which is what separates the int8 values on the two
  // sides of the limit.
  for (const auto& c : cases) EXPECT_EQ(cell(c.expression), c.expected) << c.expression;
}

// Read from a table: a computed value is read-only whatever its type.
TEST_F(PgDecode, TypeNamesAndKindsComeFromTheColumn) {
  // The table is created with one row in it. That row is needed, because a read that returns no
  // rows describes no columns either.
  provider_->execute_write(
      "CREATE TABLE typed AS SELECT 1::int4 AS a, 'x'::text AS b, ARRAY[1]::int4[] AS c, "
      "'1 day'::interval AS d, 1.5::numeric AS e, now()::timestamptz AS f",
      {});
  const QueryResult result = provider_->execute_read("SELECT * FROM typed", {});
  // This has to stop the test, since the loop below indexes six columns.
  ASSERT_EQ(result.columns.size(), 6u);
  // The kind alone does not tell whether a column can be edited: text, the array and the interval
  // are all String, but only text is Native. A built-in array is named after its element type with
  // [] added.
  const struct {
    const char* type;
    ColumnValueKind kind;
    Editability editability;
  } expected[] = {
      {"INT4", ParamKind::Int32, Editability::Native},
      {"TEXT", ParamKind::String, Editability::Native},
      {"INT4[]", ParamKind::String, Editability::Readonly},
      {"INTERVAL", ParamKind::String, Editability::Readonly},
      {"NUMERIC", ParamKind::Decimal, Editability::Native},
      {"TIMESTAMPTZ", ParamKind::Datetime, Editability::Native},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(result.columns[i].type, expected[i].type);
    EXPECT_EQ(result.columns[i].kind, expected[i].kind) << expected[i].type;
    EXPECT_EQ(result.columns[i].editability, expected[i].editability) << expected[i].type;
    // CREATE TABLE AS carries over neither NOT NULL nor a primary key, so every column here really
    // is nullable and outside any key.
    EXPECT_TRUE(result.columns[i].nullable);
    EXPECT_FALSE(result.columns[i].primary_key);
  }
}

// None of these types has an OID fixed in advance, as the server assigns one when the type is
// created. Their names and their way of decoding therefore have to be found at run time.
TEST_F(PgDecode, UserTypesKeepTheirNamesAndDomainsDecodeByTheirBase) {
  provider_->execute_write("CREATE TYPE mood AS ENUM ('sad', 'happy')", {});
  provider_->execute_write("CREATE DOMAIN score AS int4 CHECK (VALUE >= 0)", {});
  provider_->execute_write("CREATE DOMAIN stamp AS timestamptz", {});
  provider_->execute_write("CREATE TYPE pair AS (a int4, b text)", {});
  // One row holds an enum, an array of it, a domain over int4, an array of that domain, a domain
  // over timestamptz and a composite, so that each can be checked by its position.
  const QueryResult result = select(
      "'happy'::mood AS m, ARRAY['sad','happy']::mood[] AS ms, 7::score AS s, "
      "ARRAY[1,2]::score[] AS ss, '2024-01-01 00:00:00.5+00'::stamp AS t, ROW(1,'x')::pair AS p");
  // The server describes a domain-typed result column by its base type; arrays of a domain
  // keep their own type, whose elements decode by the base.
  const std::vector<std::string> types = {"MOOD", "_MOOD", "INT4", "_SCORE", "TIMESTAMPTZ", "PAIR"};
  // The loop indexes the columns by the length of types, so a different count must end the test
  // here.
  ASSERT_EQ(result.columns.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(result.columns[i].type, types[i]);
  // An enum value arrives as a plain string, but its column is read-only.
  EXPECT_EQ(result.columns[0].editability, Editability::Readonly);
  EXPECT_EQ(result.columns[0].kind, ParamKind::String);
  // The domain values look like those of their base: 7 and [1,2] are numbers, and the stamp gets
  // the +00:00 ending of any timestamptz. The composite stays the server's text, (1,x).
  EXPECT_EQ(testing::row_json(result.rows, 0),
            Json::parse(R"j(["happy",["sad","happy"],7,[1,2],"2024-01-01 00:00:00.5+00:00","(1,x)"])j"));
}

// Here the domain is read from a real column. The name then differs from that of a computed value:
// SCORE for the column, where the expression 7::score in the test above came back as INT4.
TEST_F(PgDecode, TableColumnsOfADomainKeepTheDomainsName) {
  provider_->execute_write("CREATE DOMAIN score AS int4 CHECK (VALUE >= 0)", {});
  provider_->execute_write("CREATE TABLE scored (s score, n int4)", {});
  provider_->execute_write("INSERT INTO scored VALUES (7, 8)", {});
  // The third column is computed: the + operator works on the base type, so s + 1 is an int4 that
  // no longer carries the domain, and 7 + 1 gives 8.
  const QueryResult result = provider_->execute_read("SELECT s, n, s + 1 AS t FROM scored", {});
  ASSERT_EQ(result.columns.size(), 3u);
  EXPECT_EQ(result.columns[0].type, "SCORE");
  EXPECT_EQ(result.columns[0].kind, ParamKind::Int32);  // decoded, and described, by its base
  EXPECT_EQ(result.columns[1].type, "INT4");
  EXPECT_EQ(result.columns[2].type, "INT4");
  EXPECT_EQ(testing::row_json(result.rows, 0), Json::parse("[7,8,8]"));
}

TEST_F(PgDecode, ATypeCreatedInsideATransactionIsNamedThere) {
  // Until the commit, the new type exists only for the connection that holds the transaction. A
  // lookup of its name over another pooled connection would find nothing, so the name must be
  // resolved on this one.
  provider_->begin_transaction();
  provider_->execute_write("CREATE TYPE tx_mood AS ENUM ('a')", {});
  const QueryResult result = select("'a'::tx_mood AS m");
  EXPECT_EQ(result.columns.at(0).type, "TX_MOOD");
  EXPECT_EQ(result.rows.cell_json(0, 0), "a");
  // Takes the type away again together with the transaction.
  provider_->rollback_transaction();
}

// The types are picked for their different decoding: to a number or string, to text, to parsed
// JSON, to an array. For each of them NULL must stay null and not turn into an empty string or an
// empty array.
TEST_F(PgDecode, ARowOfNullsIsNullsWhateverTheTypes) {
  const QueryResult result =
      select("NULL::int8, NULL::numeric, NULL::jsonb, NULL::uuid, NULL::text[], NULL::interval");
  EXPECT_EQ(testing::row_json(result.rows, 0), Json::parse("[null,null,null,null,null,null]"));
}

}  // namespace
}  // namespace quillmere
