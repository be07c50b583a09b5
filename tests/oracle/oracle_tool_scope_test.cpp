#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "domain/database/query_result.h"
#include "oracle/oracle_provider_fixture.h"
#include "services/assistant/tools/read_only_scope.h"

namespace quillmere::testing {
namespace {

constexpr char kReadOnly[] = "SET TRANSACTION READ ONLY";

// The assistant's read-only scope on Oracle: one transaction of the provider's session, begun READ
// ONLY (by the scope, or by the provider of a read-only connection, never twice: a second SET
// TRANSACTION fails on the server), rolled back whatever the body did.
TEST(OracleToolScope, ToolStatementsRunInAReadOnlyTransactionRolledBack) {
  for (const bool read_only_connection : {false, true}) {
    SCOPED_TRACE(read_only_connection ? "read-only connection" : "connection");
    OracleProviderFixture f(read_only_connection);
    FakeOracleStatementScript begin;
    begin.sql = kReadOnly;
    f.driver().script(begin);
    f.driver().script(number_rows("SELECT n FROM t", 2));
    OracleProvider& p = f.connect();
    const ToolStatementScope scope{std::nullopt, std::chrono::milliseconds(1000), read_only_connection};

    std::optional<bool> told;
    std::size_t rows = 0;
    run_in_read_only_scope(p, scope, [&](bool server_time_limit) {
      told = server_time_limit;
      rows = p.execute_read("SELECT n FROM t", {}).rows.size();
    });
    EXPECT_EQ(told, false) << "Oracle's limit is the caller's";
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(f.statements(), (std::vector<std::string>{kReadOnly, "SELECT n FROM t"}));
    EXPECT_EQ(f.driver().calls_named("rollback").size(), 1u);
    EXPECT_FALSE(p.is_in_transaction());

    // A body that fails is rolled back too, and its error stands.
    EXPECT_THROW(run_in_read_only_scope(p, scope, [](bool) { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(f.driver().calls_named("rollback").size(), 2u);
    EXPECT_TRUE(f.driver().committed().empty());
    EXPECT_FALSE(p.is_in_transaction());
  }
}

}  // namespace
}  // namespace quillmere::testing
