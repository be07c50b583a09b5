// What a session leaves on the server: a bounded set of prepared statements, whatever the number
// of texts, pages or bound values it runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

class PgStatementState : public testing::PgProviderTest {
 protected:
  void SetUp() override {
    testing::PgProviderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // One pooled connection: every statement below runs in the session that is counted.
    ProviderConnectionConfig one;
    one.max_connections = 1;
    single_ = connect(one);
  }

  std::int64_t prepared_on_server() {
    return single_->execute_read("SELECT count(*) FROM pg_prepared_statements", {})
        .rows.cell_json(0, 0)
        .get<std::int64_t>();
  }

  // "SELECT count(*) FROM generate_series(1, 40000) g WHERE g IN ($1, ..., $n)" with 1..n bound.
  QueryResult count_in_list(std::size_t n) {
    std::string sql = "SELECT count(*) FROM generate_series(1, 40000) g WHERE g IN (";
    ParamList params;
    for (std::size_t i = 1; i <= n; ++i) {
      sql += (i == 1 ? "$" : ", $") + std::to_string(i);
      params.push_back(TypedParam{static_cast<std::int32_t>(i)});
    }
    return single_->execute_read(sql + ")", std::move(params));
  }

  std::unique_ptr<PostgresProvider> single_;
};

TEST_F(PgStatementState, TheStatementCacheKeepsItsBound) {
  const std::size_t texts = PgConnection::kStatementCacheSize + 44;
  for (std::size_t i = 0; i < texts; ++i) {
    EXPECT_EQ(single_->execute_read("SELECT " + std::to_string(i) + " AS n", {}).rows.cell_json(0, 0), i);
  }
  EXPECT_LE(prepared_on_server(), static_cast<std::int64_t>(PgConnection::kStatementCacheSize));
  // The least recently used were closed; running one again prepares it afresh.
  EXPECT_EQ(single_->execute_read("SELECT 0 AS n", {}).rows.cell_json(0, 0), 0);
}

// A statement the user's text prepared is gone before the next borrower takes the connection;
// the provider's own cached statements prepare again and keep working.
TEST_F(PgStatementState, AUsersPreparedStatementDoesNotOutliveItsCommand) {
  single_->execute_write("PREPARE qm_user_pq AS SELECT 42", {});
  try {
    single_->execute_read("EXECUTE qm_user_pq", {});
    ADD_FAILURE() << "the user's prepared statement outlived its command";
  } catch (const AppError& error) {
    EXPECT_NE(error.message().find("qm_user_pq"), std::string::npos) << error.message();
  }
  EXPECT_EQ(single_->execute_read("SELECT count(*) FROM pg_prepared_statements WHERE name = 'qm_user_pq'", {})
                .rows.cell_json(0, 0),
            0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(single_->execute_read("SELECT 7 AS n", {}).rows.cell_json(0, 0), 7);
}

// What a user's text prepares goes before the next borrower, however it was prepared: by a
// PREPARE sent as it is (a write, run as the unnamed statement) or as a read (which the provider
// prepares), or by a DO block's EXECUTE.
TEST_F(PgStatementState, NoWayOfPreparingOutlivesItsCommand) {
  const struct {
    const char* name;
    std::string text;
    bool as_read;
  } cases[] = {
      {"qm_user_plain", "PREPARE qm_user_plain AS SELECT 1", false},
      {"qm_user_read", "PREPARE qm_user_read AS SELECT 1", true},
      {"qm user do", R"(DO $$ BEGIN EXECUTE 'PREPARE "qm user do" AS SELECT 1'; END $$)", false},
      {"all", R"(DO $$ BEGIN EXECUTE 'PREPARE "all" AS SELECT 1'; END $$)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.as_read) {
      single_->execute_read(c.text, {});
    } else {
      single_->execute_write(c.text, {});
    }
    ParamList name{TypedParam{std::string(c.name)}};
    EXPECT_EQ(single_->execute_read("SELECT count(*) FROM pg_prepared_statements WHERE name = $1", name)
                  .rows.cell_json(0, 0),
              0);
  }
}

// The provider's own statement of a read stays prepared from one command to the next: the same
// statement on the server runs each time, and is not parsed again. The probes here are bounded by
// their own LIMIT, as the execute path's reads are (its row window); an unbounded read goes
// through a cursor, which is declared anew each time.
TEST_F(PgStatementState, AReadsStatementStaysPreparedForTheNextCommand) {
  const std::string probe = "SELECT 'qm_kept_probe' AS k LIMIT 1";
  const auto listed = [&] {
    return single_->execute_read(
        "SELECT name, prepare_time::text, generic_plans + custom_plans FROM pg_prepared_statements "
        "WHERE statement = $1 AND NOT from_sql",
        {TypedParam{probe}});
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(single_->execute_read(probe, {}).rows.cell_json(0, 0), "qm_kept_probe");
  const QueryResult before = listed();
  ASSERT_EQ(before.rows.size(), 1u);
  EXPECT_EQ(single_->execute_read(probe, {}).rows.cell_json(0, 0), "qm_kept_probe");
  const QueryResult after = listed();
  ASSERT_EQ(after.rows.size(), 1u);
  EXPECT_EQ(after.rows.cell_json(0, 0), before.rows.cell_json(0, 0));
  EXPECT_EQ(after.rows.cell_json(0, 1), before.rows.cell_json(0, 1));
  EXPECT_EQ(after.rows.cell_json(0, 2).get<std::int64_t>(),
            before.rows.cell_json(0, 2).get<std::int64_t>() + 1);
}

// A user's text that drops the provider's statements (all of them, or one by its name, also from
// a DO block where no text check could see it) never leaves the provider sending a name the
// server forgot: the next command's statements run.
TEST_F(PgStatementState, DroppedProviderStatementsArePreparedAgain) {
  const std::string probe = "SELECT 'qm_dropped_probe' AS k LIMIT 1";
  const auto provider_name = [&] {
    const QueryResult listed = single_->execute_read(
        "SELECT name FROM pg_prepared_statements WHERE statement = $1 AND NOT from_sql", {TypedParam{probe}});
    return listed.rows.size() == 1 ? listed.rows.cell_json(0, 0).get<std::string>() : std::string();
  };
  const struct {
    std::string text;
    bool as_read;
  } cases[] = {
      {"DEALLOCATE ALL", false},    {"DEALLOCATE ALL", true},
      {"DISCARD ALL", false},       {"DO $$ BEGIN EXECUTE 'DEALLOCATE ALL'; END $$", false},
      {"DEALLOCATE {name}", false}, {"DO $$ BEGIN EXECUTE 'DEALLOCATE {name}'; END $$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(single_->execute_read(probe, {}).rows.cell_json(0, 0), "qm_dropped_probe");
    std::string text = c.text;
    if (const auto at = text.find("{name}"); at != std::string::npos) {
      const std::string name = provider_name();
      ASSERT_FALSE(name.empty());
      text.replace(at, 6, name);
    }
    if (c.as_read) {
      single_->execute_read(text, {});
    } else {
      single_->execute_write(text, {});
    }
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(single_->execute_read(probe, {}).rows.cell_json(0, 0), "qm_dropped_probe");
    EXPECT_EQ(single_->execute_read("SELECT 3 AS n", {}).rows.cell_json(0, 0), 3);
  }
}

// A write repeated command after command runs unnamed each time, as before, so it never ends
// the keeping of the reads' statements.
TEST_F(PgStatementState, RepeatedWritesKeepTheReadsStatements) {
  const std::string table = schema() + ".qm_kept_writes";
  single_->execute_write("CREATE TABLE " + table + " (id integer)", {});
  const std::string probe = "SELECT 'qm_writes_probe' AS k LIMIT 1";
  const auto prepared_at = [&] {
    const QueryResult listed = single_->execute_read(
        "SELECT name || ' ' || prepare_time FROM pg_prepared_statements WHERE statement = $1",
        {TypedParam{probe}});
    return listed.rows.size() == 1 ? listed.rows.cell_json(0, 0).get<std::string>() : std::string();
  };
  single_->execute_read(probe, {});
  const std::string before = prepared_at();
  ASSERT_FALSE(before.empty());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(single_->execute_write("INSERT INTO " + table + " VALUES (1)", {}), 1u);
  single_->execute_read(probe, {});
  EXPECT_EQ(prepared_at(), before);
}

// Inside a transaction no reset runs between statements: a DEALLOCATE of the user's is seen in
// its text, and the statements after it prepare again instead of naming what the server forgot.
TEST_F(PgStatementState, ATransactionsDeallocateLeavesNoForgottenName) {
  const std::string probe = "SELECT 'qm_tx_probe' AS k";
  for (const std::string drop : {"DEALLOCATE ALL", "  /* all */ deallocate all"}) {
    SCOPED_TRACE(drop);
    single_->begin_transaction();
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(single_->execute_read(probe, {}).rows.cell_json(0, 0), "qm_tx_probe");
    single_->execute_read(drop, {});
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(single_->execute_read(probe, {}).rows.cell_json(0, 0), "qm_tx_probe");
    single_->commit_transaction();
  }
}

// A statement kept from an earlier command meets a table changed since: a read runs again on the
// new columns, and a write that answers rows was never kept, so it runs at once.
TEST_F(PgStatementState, KeptStatementsFollowAChangedTable) {
  const std::string table = schema() + ".qm_kept_change";
  single_->execute_write("CREATE TABLE " + table + " (id integer)", {});
  const std::string read = "SELECT * FROM " + table;
  const std::string write = "INSERT INTO " + table + " VALUES (1) RETURNING *";
  for (int i = 0; i < 2; ++i) {
    single_->execute_read(read, {});
    single_->execute_read(write, {});
  }
  single_->execute_write("ALTER TABLE " + table + " ADD COLUMN note text DEFAULT 'n'", {});
  EXPECT_EQ(single_->execute_read(write, {}).columns.size(), 2u);
  const QueryResult rows = single_->execute_read(read, {});
  ASSERT_EQ(rows.columns.size(), 2u);
  EXPECT_EQ(rows.rows.size(), 3u);
}

TEST_F(PgStatementState, PagesShareOnePreparedStatement) {
  const std::string sql = "SELECT g FROM generate_series(1, 100) g";
  for (std::uint64_t page = 0; page < 10000; ++page) {
    const std::uint64_t offset = page % 50 * 2;
    const QueryResult rows = single_->execute_read_with_pagination(sql, {}, 2, offset);
    ASSERT_EQ(rows.rows.size(), 2u) << page;
    ASSERT_EQ(rows.rows.cell_json(0, 0), offset + 1) << page;
  }
  EXPECT_LE(prepared_on_server(), 3);
}

TEST_F(PgStatementState, ManyBoundValuesKeepTheConnection) {
  // Past libpq's limit for a statement description (about 7,500 parameters).
  EXPECT_EQ(count_in_list(8000).rows.cell_json(0, 0), 8000);
  EXPECT_EQ(count_in_list(30000).rows.cell_json(0, 0), 30000);
  EXPECT_EQ(single_->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
  // The protocol's own limit is refused before anything is sent.
  expect_app_error([&] { count_in_list(65536); }, AppErrorKind::VALID_001,
                   "A statement takes at most 65535 bound values; this one has 65536. Use fewer values, for "
                   "example a shorter IN list or several smaller statements.");
  EXPECT_EQ(single_->execute_read("SELECT 2", {}).rows.cell_json(0, 0), 2);
}

TEST_F(PgStatementState, UndescribedStatementsStillNameTheirTypes) {
  single_->execute_write("CREATE TYPE " + schema() + ".mood AS ENUM ('sad', 'happy')", {});
  std::string sql = "SELECT 'happy'::" + schema() + ".mood AS m WHERE 1 IN (";
  ParamList params;
  for (int i = 1; i <= 8000; ++i) {
    sql += (i == 1 ? "$" : ", $") + std::to_string(i);
    params.push_back(TypedParam{i});
  }
  const QueryResult result = single_->execute_read(sql + ")", std::move(params));
  ASSERT_EQ(result.columns.size(), 1u);
  EXPECT_EQ(result.columns[0].type, "MOOD");
  EXPECT_EQ(result.rows.cell_json(0, 0), "happy");
}

}  // namespace
}  // namespace quillmere
