// The reply text of PostgreSQL results, byte for byte, against files written from an earlier build.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "domain/database/query_result_text.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "support/reply_golden.h"

namespace quillmere::testing {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/fixtures/replies/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PgReplyGolden : public PgProviderTest {
 protected:
  void make_bench_tables() {
    provider_->execute_write(
        "CREATE TABLE bench_wide (id bigint PRIMARY KEY, qty integer, price numeric(12,2), "
        "ratio double precision, name text, active boolean, created_at timestamptz, day date, "
        "ref uuid, attrs jsonb)",
        {});
    provider_->execute_write(
        "INSERT INTO bench_wide SELECT g, g % 1000, g * 0.37, g / 7.0, 'item-' || g, g % 3 = 0, "
        "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute', date '2024-01-01' + g % 365, "
        "md5(g::text)::uuid, jsonb_build_object('k', g % 10, 'tag', 'tag-' || g % 50) "
        "FROM generate_series(1, 100000) g",
        {});
    provider_->execute_write(
        "CREATE TABLE bench_million (id bigint PRIMARY KEY, name text, amount double precision, "
        "created_at timestamptz)",
        {});
    provider_->execute_write(
        "INSERT INTO bench_million SELECT g, 'row-' || g, g * 1.25, "
        "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' FROM generate_series(1, 100000) g",
        {});
  }
};

TEST_F(PgReplyGolden, EveryBuiltInTypeWritesTheSameReplyText) {
  expect_reply_golden("pg_types.txt",
                      result_reply_text(provider_->execute_read(read_fixture("pg_types.sql"), {})));
}

TEST_F(PgReplyGolden, TheBenchTablesWriteTheSameReplyText) {
  make_bench_tables();
  expect_reply_golden("pg_bench_wide_20.txt", result_reply_text(provider_->execute_read(
                                                  "SELECT * FROM bench_wide ORDER BY id LIMIT 20", {})));
  expect_reply_golden("pg_bench_wide.sha256",
                      result_reply_text(provider_->execute_read("SELECT * FROM bench_wide ORDER BY id", {})),
                      true);
  expect_reply_golden(
      "pg_bench_million.sha256",
      result_reply_text(provider_->execute_read("SELECT * FROM bench_million ORDER BY id", {})), true);
}

// json cells are the server's text: every digit of a number stays as sent; the blanks and line
// breaks between tokens go, so the reply stays one line. A document naming a key twice is a text
// cell of the server's text, which a reader of the reply cannot fold into one member.
TEST_F(PgReplyGolden, JsonCellsAreTheServersTextInOneLine) {
  const QueryResult result = provider_->execute_read(
      "SELECT '{\"a\" :\n 1, \"a\": 2, \"n\": [1.0, 1e5, -2.5E-3], \"s\": \"x y\"}'::json, "
      "'{\"n\": 1.50, \"m\": {\"k\": 9007199254740992}}'::jsonb",
      {});
  std::string text;
  append_result_rows_text(text, result.rows);
  EXPECT_EQ(text, R"([["{\"a\" :\n 1, \"a\": 2, \"n\": [1.0, 1e5, -2.5E-3], \"s\": \"x y\"}",)"
                  R"({"m":{"k":9007199254740992},"n":1.50}]])");
}

// A document holding a number that a double does not give back (more digits than it keeps, an
// integer past 2^53, beyond its range, -0) would be read changed by a front end, and saved back
// changed: it is a text cell of the server's text, its blanks kept.
TEST_F(PgReplyGolden, JsonCellsWithNumbersADoubleChangesAreTheServersTextAsText) {
  const QueryResult result = provider_->execute_read(
      "SELECT '{\"a\": 1, \"n\": 1.000000000000000000001}'::json, "
      "'{\"n\": [12345678901234567890.5]}'::jsonb, '12345678901234567890123'::jsonb, "
      "'{\"z\" : -0}'::json, '[1.5e400]'::json",
      {});
  std::string text;
  append_result_rows_text(text, result.rows);
  EXPECT_EQ(text, R"([["{\"a\": 1, \"n\": 1.000000000000000000001}","{\"n\": [12345678901234567890.5]}",)"
                  R"("12345678901234567890123","{\"z\" : -0}","[1.5e400]"]])");
}

// The same inside arrays of json and inside records; an array with such a number is the server's
// array text.
TEST_F(PgReplyGolden, JsonInArraysAndRecordsIsTheServersText) {
  const QueryResult result = provider_->execute_read(
      "SELECT ARRAY['{\"n\": 12, \"n\": 1}'::json, NULL], "
      "ARRAY[['[1.5e4]'::jsonb], ['3.25'::jsonb]], "
      "ARRAY['{\"n\": 123456789012345678901234567890, \"s\": \"q\\\\\"}'::json, NULL], "
      "ROW('{\"n\": 1.50, \"n\": 2}'::json, '{\"d\": 0.100}'::jsonb)",
      {});
  std::string text;
  append_result_rows_text(text, result.rows);
  EXPECT_EQ(text,
            R"x([["{\"{\\\"n\\\": 12, \\\"n\\\": 1}\",NULL}",)x"
            R"([[[15000]],[3.25]],)"
            R"x("{\"{\\\"n\\\": 123456789012345678901234567890, \\\"s\\\": \\\"q\\\\\\\\\\\"}\",NULL}",)x"
            R"x("(\"{\"\"n\"\": 1.50, \"\"n\"\": 2}\",\"{\"\"d\"\": 0.100}\")"]])x");
}

}  // namespace
}  // namespace quillmere::testing
