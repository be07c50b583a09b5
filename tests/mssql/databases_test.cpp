#include <gtest/gtest.h>

#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

TEST(MssqlDatabases, CreateAndDropQuoteTheNameAndReportTheirOwnFailures) {
  MssqlPeerFixture f(json{{"rules",
                           {rule("DROP DATABASE [a]]b]",
                                 {{"error", {{"number", 3702}, {"class", 16}, {"message", "in use"}}}})}}});
  auto p = f.connect();
  p->create_database("a]b", std::map<std::string, std::string>{{"collation", "x"}});
  EXPECT_EQ(f.statements().back(), "CREATE DATABASE [a]]b]");
  try {
    p->drop_database("a]b");
    FAIL() << "dropped";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "QUERY_001");
    EXPECT_EQ(e.message(), "Drop database failed: Server error 3702 (severity 16): in use");
  }
}

TEST(MssqlDatabases, SwitchingLogsInToTheNamedDatabaseAndKeepsWorking) {
  MssqlPeerFixture f;
  auto p = f.connect();
  p->switch_database("we;ird?db");
  EXPECT_EQ(f.events("login").back()["database"], "we;ird?db");
  EXPECT_TRUE(p->ping());
  p->begin_transaction();
  p->switch_database("plain");
  EXPECT_FALSE(p->is_in_transaction());
  EXPECT_EQ(f.events("login").back()["database"], "plain");
  p->disconnect();
  try {
    p->switch_database("x");
    FAIL() << "switched";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "CONN_008");
  }
}

}  // namespace
