// The connection's reply caps on the real server: a value or a result past its cap is refused
// naming the cap and the option that raises it, and the connection reads on afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/explain_result.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

class PgReplyCaps : public testing::PgProviderTest {};

constexpr const char* kValueCapped =
    "PostgreSQL value is larger than the connection's value cap (1000 bytes): select a part of it, or raise "
    "maxValueBytes in the connection's options";
constexpr const char* kResultCapped =
    "PostgreSQL reply is larger than the connection's result cap (100000 bytes): select fewer rows or "
    "columns, or raise maxResultBytes in the connection's options";

TEST_F(PgReplyCaps, AReplyPastACapIsRefusedAndTheConnectionReadsOn) {
  ProviderConnectionConfig config;
  config.max_connections = 1;  // the refused statement's connection is the one read on
  config.max_value_bytes = 1000;
  config.max_result_bytes = 100000;
  const auto provider = connect(config);
  const struct {
    const char* statement;
    const char* refusal;  // none: read whole
    std::size_t rows;
  } cases[] = {
      {"SELECT repeat('x', 1000) FROM generate_series(1, 5)", nullptr, 5},
      {"SELECT 1, repeat('x', 1001)", kValueCapped, 0},
      // The value past the cap comes after rows that were read.
      {"SELECT CASE WHEN g < 30 THEN 'x' ELSE repeat('x', 5000) END FROM generate_series(1, 40) g",
       kValueCapped, 0},
      {"SELECT repeat('x', 900) FROM generate_series(1, 500)", kResultCapped, 0},
      // A type whose cells wait for the server's text counts while it waits.
      {"SELECT (g || '/1')::pg_lsn, repeat('x', 900) FROM generate_series(1, 500) g", kResultCapped, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    if (c.refusal == nullptr) {
      EXPECT_EQ(provider->execute_read(c.statement, {}).rows.size(), c.rows);
    } else {
      expect_app_error([&] { provider->execute_read(c.statement, {}); }, AppErrorKind::QUERY_001, c.refusal);
    }
    EXPECT_EQ(provider->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
  }
}

// A plan is a reply like any other: past a cap it is refused. A measured plan ran its statement,
// which is undone all the same, so the caller's transaction goes on as it was.
TEST_F(PgReplyCaps, APlanPastACapIsRefusedAndItsStatementUndone) {
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  const auto provider = connect(config);
  provider->execute_write("CREATE TABLE planned (a text)", {});
  provider->execute_write("INSERT INTO planned VALUES ('seed')", {});
  const std::string long_filter = "WHERE a <> '" + std::string(1200, 'x') + "'";
  const std::string read = "SELECT * FROM planned " + long_filter;
  const std::string write = "INSERT INTO planned SELECT a || 'z' FROM planned " + long_filter;
  EXPECT_FALSE(provider->explain("SELECT * FROM planned WHERE a <> 'x'").raw.empty());
  expect_app_error([&] { provider->explain(read); }, AppErrorKind::QUERY_001, kValueCapped);
  expect_app_error([&] { provider->explain_analyze(read); }, AppErrorKind::QUERY_001, kValueCapped);
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "inside a transaction" : "on a pooled connection");
    if (in_transaction) provider->begin_transaction();
    expect_app_error([&] { provider->explain_analyze(write); }, AppErrorKind::QUERY_001, kValueCapped);
    EXPECT_EQ(provider->execute_read("SELECT count(*)::int FROM planned", {}).rows.cell_json(0, 0), 1);
    if (in_transaction) provider->commit_transaction();
  }
  EXPECT_EQ(provider->execute_read("SELECT count(*)::int FROM planned", {}).rows.cell_json(0, 0), 1);
}

// A stream holds a chunk at a time: its result cap bounds the rows held, not the rows sent.
TEST_F(PgReplyCaps, AStreamCountsTheRowsItHolds) {
  ProviderConnectionConfig config;
  config.max_connections = 1;
  config.max_value_bytes = 1000;
  config.max_result_bytes = 100000;
  const auto provider = connect(config);
  const auto stream = [&](const std::string& statement) {
    std::size_t rows = 0;
    provider->execute_read_streaming(
        statement, {}, 50, [&](QueryResult chunk) { rows += chunk.rows.size(); }, std::nullopt);
    return rows;
  };
  // 400 KB in all, at most 100 rows (about 92 KB) held at once.
  EXPECT_EQ(stream("SELECT repeat('x', 900) FROM generate_series(1, 450)"), 450u);
  expect_app_error([&] { stream("SELECT repeat('x', 1001)"); }, AppErrorKind::QUERY_001, kValueCapped);
  EXPECT_EQ(stream("SELECT 1"), 1u);
  // Read row by row (a statement that writes), rows whose cells wait for the server's text are
  // all held until the statement ends.
  provider->execute_write("CREATE TABLE capped_lsn (g int)", {});
  expect_app_error(
      [&] {
        stream(
            "WITH w AS (INSERT INTO capped_lsn SELECT generate_series(1, 300) RETURNING g) "
            "SELECT (g || '/1')::pg_lsn, repeat('x', 900) FROM w");
      },
      AppErrorKind::QUERY_001, kResultCapped);
  EXPECT_EQ(stream("SELECT 1"), 1u);
  // A plain read takes them in batches through a cursor and asks for their text a batch at a
  // time: a chunk at a time is held.
  EXPECT_EQ(stream("SELECT (g || '/1')::pg_lsn, repeat('x', 900) FROM generate_series(1, 300) g"), 300u);
  EXPECT_EQ(stream("SELECT 1"), 1u);
}

}  // namespace
}  // namespace quillmere
