// Databases: create options, info, create/rename/drop, the current database and the switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "domain/database/database_info.h"
#include "domain/database/query_result.h"
#include "domain/database/truncate_options.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_create_database_sql.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;
using Options = std::map<std::string, std::string>;

// The builder needs no server. A std::map hands its keys over sorted, connection_limit before
// owner, yet OWNER comes out first, so the clause order is the builder's own. The spaces around 10
// are trimmed.
TEST(PgCreateDatabaseSql, OptionsInTheirFixedOrder) {
  EXPECT_EQ(pg_create_database_sql("sales", Options{{"connection_limit", " 10 "}, {"owner", "alice"}}),
            R"(CREATE DATABASE "sales" WITH OWNER = "alice" CONNECTION LIMIT = 10)");
  // An unknown key is dropped without an error, and with no clause left the WITH goes too.
  EXPECT_EQ(pg_create_database_sql("sales", Options{{"color", "red"}}), R"(CREATE DATABASE "sales")");
  // A double quote inside the name is doubled, so it cannot end the quoted identifier early.
  EXPECT_EQ(pg_create_database_sql("a\"b", std::nullopt), R"(CREATE DATABASE "a""b")");
  // Encoding and locale go in as string literals, the template as an identifier. A limit of -1
  // passes the integer check; to PostgreSQL it means no limit.
  EXPECT_EQ(
      pg_create_database_sql("s", Options{{"encoding", "utf8"},
                                          {"lc_collate", "en_US.UTF-8"},
                                          {"template", "template0"},
                                          {"connection_limit", "-1"}}),
      R"(CREATE DATABASE "s" WITH ENCODING = 'utf8' LC_COLLATE = 'en_US.UTF-8' TEMPLATE = "template0" CONNECTION LIMIT = -1)");
  // The spelling matters: utf8 is accepted above, while UTF-8 with its hyphen is refused.
  expect_app_error(
      [] {
        pg_create_database_sql("s", Options{{"encoding", "UTF-8"}});
      },
      AppErrorKind::VALID_001, "Unsupported PostgreSQL encoding: 'UTF-8'");
  // A sign without digits, an empty value and a fraction all fail, and the message quotes the
  // value as given.
  for (const char* bad : {"+", "", "10.5"}) {
    expect_app_error(
        [&] {
          pg_create_database_sql("s", Options{{"connection_limit", bad}});
        },
        AppErrorKind::VALID_001, std::string("connection_limit must be an integer, got: '") + bad + "'");
  }
  for (const char* bad : {"en US", ""}) {
    expect_app_error(
        [&] {
          pg_create_database_sql("s", Options{{"lc_ctype", bad}});
        },
        AppErrorKind::VALID_001, std::string("Invalid locale value: '") + bad + "'");
  }
  // The first failing key in clause order is the one reported.
  expect_app_error(
      [] {
        // The map yields connection_limit first, so a check made in map order would report that
        // key instead.
        pg_create_database_sql("s", Options{{"connection_limit", "x"}, {"encoding", "x"}});
      },
      AppErrorKind::VALID_001, "Unsupported PostgreSQL encoding: 'x'");
}

TEST(PgTruncate, RestartIdentityOnlyOnPostgreSql) {
  const TruncateOptions options{true, true, false};
  for (const auto flavor :
       {PostgresFlavor::PostgreSQL, PostgresFlavor::CockroachDB, PostgresFlavor::Redshift}) {
    // This provider is never connected: truncate_table only has to build the text for the flavor
    // set on it.
    PostgresProvider provider{ProviderConnectionConfig{}};
    provider.set_flavor(flavor);
    const std::string sql = provider.truncate_table("public", "t", options).at(0);
    const bool postgres = flavor == PostgresFlavor::PostgreSQL;
    // The other flavors' ending starts with the quote that closes the table name, which proves
    // that nothing stands between the name and CASCADE.
    EXPECT_EQ(sql.ends_with(postgres ? " RESTART IDENTITY CASCADE" : "\" CASCADE"), true) << sql;
  }
}

class PgDatabases : public testing::PgProviderTest {
 protected:
  // Databases belong to the whole server, not to the test's schema, so the process id keeps runs
  // side by side apart.
  std::string scratch_name() const { return "qm_pg2_db_" + std::to_string(getpid()); }
};

TEST_F(PgDatabases, CreateDescribeRenameAndDrop) {
  const std::string name = scratch_name();
  // Clears what an interrupted run with the same process id may have left; otherwise the create or
  // the rename would fail.
  provider_->drop_database(name);
  provider_->drop_database(name + "_renamed");
  // PostgreSQL takes an encoding that differs from the template's only when it copies template0.
  provider_->create_database(name, Options{{"encoding", "utf8"}, {"template", "template0"}});
  const auto names = provider_->list_databases();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  const DatabaseInfo info = provider_->get_database_info(name);
  EXPECT_EQ(info.charset, "UTF8");
  EXPECT_TRUE(info.size.ends_with(" bytes"));
  provider_->rename_database(name, name + "_renamed");
  expect_app_error([&] { provider_->get_database_info(name); }, AppErrorKind::SCHEMA_002,
                   "Failed to get database info: no rows returned");
  provider_->drop_database(name + "_renamed");
  provider_->drop_database(name + "_renamed");  // dropping what is not there succeeds
  expect_app_error(
      [&] {
        provider_->create_database("x", Options{{"encoding", "UTF-8"}});
      },
      AppErrorKind::VALID_001, "Unsupported PostgreSQL encoding: 'UTF-8'");
}

TEST_F(PgDatabases, SwitchOpensTheNewPoolBeforeClosingTheOld) {
  const std::string home = provider_->current_database();
  try {
    provider_->switch_database("qm_no_such_database");
    ADD_FAILURE() << "switched";
  } catch (const AppError& error) {
    // The end of the message is the server's own wording, so only the prefix and one phrase of it
    // are compared.
    EXPECT_TRUE(error.is(AppErrorKind::SCHEMA_004));
    EXPECT_EQ(error.message().rfind("Failed to switch to database 'qm_no_such_database': ", 0), 0u);
    EXPECT_NE(error.message().find("does not exist"), std::string::npos);
  }
  // The failure leaves the old pool working.
  EXPECT_TRUE(provider_->is_connected());
  EXPECT_EQ(provider_->current_database(), home);
  provider_->switch_database("postgres");
  EXPECT_EQ(provider_->current_database(), "postgres");
  // The search path option of the connection string came along.
  EXPECT_EQ(provider_->execute_read("SHOW search_path", {}).rows.cell_json(0, 0), schema());
  provider_->switch_database(home);
  EXPECT_EQ(provider_->current_database(), home);

  // Without an earlier connect there is neither a connection string to switch with nor a pool to
  // ask. Both calls give CONN_008, told apart by their messages.
  PostgresProvider never_connected{ProviderConnectionConfig{}};
  expect_app_error([&] { never_connected.switch_database("postgres"); }, AppErrorKind::CONN_008,
                   "No connection string available");
  expect_app_error([&] { never_connected.current_database(); }, AppErrorKind::CONN_008,
                   "Not connected to database");
}

}  // namespace
}  // namespace quillmere
