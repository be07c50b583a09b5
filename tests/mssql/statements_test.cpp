#include <gtest/gtest.h>

#include "domain/database/filter_condition.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

TEST(MssqlStatements, BuildWithTheBracketStyle) {
  SqlServerProvider p{ProviderConnectionConfig{}};
  EXPECT_EQ(p.build_rename_table_sql("", "dbo.o'x", "n"), "EXEC sp_rename N'[dbo].[o''x]', N'n'");
  EXPECT_EQ(p.build_rename_table_sql("", "a]b", "n'm"), "EXEC sp_rename N'[a]]b]', N'n''m'");
  EXPECT_EQ(p.drop_object("shop", "orders", DropObjectType::Table, std::nullopt),
            (std::vector<std::string>{"DROP TABLE IF EXISTS [shop].[dbo].[orders]"}));
  try {
    p.drop_object("shop", "v", DropObjectType::MaterializedView, std::nullopt);
    FAIL() << "dropped";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "MSSQL cannot drop object of type 'materialized_view'");
  }
  EXPECT_EQ(
      p.build_table_select(std::nullopt, "dbo.t", std::nullopt, std::vector<std::string>{"a"}, std::nullopt),
      "SELECT [a] FROM [dbo].[t]");
}

TEST(MssqlStatements, InsertRowsIsOneBoundCall) {
  MssqlPeerFixture f;
  auto p = f.connect();
  EXPECT_EQ(p->insert_rows(std::string("dbo"), "t", {json{{"a", 1}, {"b", "x"}}}, std::nullopt), 1u);
  const auto rpc = f.events("rpc").back();
  EXPECT_EQ(rpc["params"][0]["value"].get<std::string>().rfind("INSERT INTO ", 0), 0u);
  EXPECT_EQ(rpc["params"].size(), 4u);
}

}  // namespace
