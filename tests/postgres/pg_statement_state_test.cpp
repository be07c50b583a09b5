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
