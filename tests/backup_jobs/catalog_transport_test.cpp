/*
 * Checks, through a running program, the commands that report backup capabilities and support and
 * those that list and create databases. Tests that need a connection store one with create and
 * pass its id to ask, which returns the whole reply so that they can look for either ok or err. A
 * stored connection is not yet an open one: connections_connect is called only ahead of plain SQL,
 * for a check or a clean-up.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// The engines' answers about kinds and stored connections, asked of the program over JSON lines.
class BackupCatalogOverTransport : public ::testing::Test {
 protected:
  std::string create(const Json& form) {
    // at throws if the reply carries err instead of ok, so a connection that could not be stored
    // ends the test here; an ok without an id yields an empty string.
    return session_.request("connections_create", {{"data", form}}).at("ok").value("id", "");
  }
  std::string create_sqlite(const fs::path& file) {
    return create({{"name", "lite"},
                   {"type", "sqlite"},
                   {"config", {{"type", "sqlite"}, {"filePath", file.string()}}}});
  }
  Json ask(const std::string& command, const Json& args) { return session_.request(command, args, 60); }

  // On a read-only connection to the server of `config`, cli_databases_create is refused as
  // databases_create is, before the engine sends anything: `exists` (the name appended as a
  // literal) finds no such database afterwards, asked on a writable connection.
  void expect_creation_refused_when_read_only(const std::string& type, const Json& config,
                                              const std::string& exists) {
    const std::string reader =
        create({{"name", "reader"}, {"type", type}, {"config", config}, {"readOnly", true}});
    // The process id keeps simultaneous runs on one server from using the same name. It adds only
    // digits, so the name needs no escaping in the quoted literal below.
    const std::string name = "qm_ro_create_" + std::to_string(::getpid());
    for (const char* command : {"cli_databases_create", "databases_create"}) {
      // The reader is stored but not connected here, so the refusal cannot depend on an earlier
      // connect.
      const Json refused = ask(command, {{"connectionId", reader}, {"databaseName", name}});
      // A failing ASSERT returns from this helper only, not from the test that called it, so code
      // placed after the call in a test would still run.
      ASSERT_TRUE(refused.contains("err")) << command << " " << refused.dump();
      EXPECT_EQ(refused.at("err").at("code"), "QUERY_010") << command << " " << refused.dump();
    }
    const std::string writer = create({{"name", "writer"}, {"type", type}, {"config", config}});
    ASSERT_TRUE(ask("connections_connect", {{"id", writer}}).contains("ok"));
    // The query arrives ending in an open comparison and gets the quoted name: with process id
    // 123, PostgreSQL is asked SELECT 1 FROM pg_database WHERE datname = 'qm_ro_create_123'.
    const Json found =
        ask("db_queries_execute", {{"connectionId", writer}, {"query", exists + "'" + name + "'"}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    EXPECT_EQ(found.at("ok").at("rows"), Json::array()) << name << " was created";
  }

  // Declared before session_ and so destroyed after it: the directory of the SQLite file outlives
  // the session.
  testing::TempDir dir_;
  testing::QuillmereSession session_;
};

TEST_F(BackupCatalogOverTransport, CapabilitiesOfEveryEngineKindInOrder) {
  const Json reply = ask("backup_capabilities_list", Json::object());
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const Json& rows = reply.at("ok");
  std::vector<std::string> kinds;
  for (const Json& row : rows) kinds.push_back(row.at("databaseType"));
  // The order is part of the check, and the indexes below rely on it: 0 is postgresql, 1 and 2 are
  // mysql and mariadb, 4 is sqlite.
  EXPECT_EQ(kinds, (std::vector<std::string>{"postgresql", "mysql", "mariadb", "mongodb", "sqlite", "redis",
                                             "mssql", "cockroachdb", "oracle"}));
  EXPECT_EQ(
      rows.at(0).at("capabilities").dump(),
      R"({"requiresCliTools":true,"supportsParallel":true,"supportsSchemaOnly":true,"supportsDataOnly":true,"supportsDatabaseListing":true,"supportedFormats":["custom","plain","tar","directory"]})");
  EXPECT_EQ(rows.at(1).at("capabilities"), rows.at(2).at("capabilities"));
  EXPECT_EQ(rows.at(1).at("capabilities").at("supportedFormats"), Json::array({"sql"}));
  EXPECT_EQ(
      rows.at(4).at("capabilities").dump(),
      R"({"requiresCliTools":false,"supportsParallel":false,"supportsSchemaOnly":false,"supportsDataOnly":false,"supportsDatabaseListing":false,"supportedFormats":["binary_copy","sql_dump"]})");
}

TEST_F(BackupCatalogOverTransport, SqliteSupportListingAndCreation) {
  const std::string id = create_sqlite(dir_.path() / "a.db");
  EXPECT_EQ(ask("backup_support", {{"connectionId", id}}).at("ok").dump(),
            R"({"supported":true,"reason":null})");
  EXPECT_EQ(ask("cli_databases_list", {{"connectionId", id}}).at("ok"), Json::array());
  // SQLite has no server to create a database on, so creation is answered with a null ok and must
  // leave no file named after the database.
  EXPECT_EQ(ask("cli_databases_create", {{"connectionId", id}, {"databaseName", "x"}}).at("ok"),
            Json(nullptr));
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));

  for (const char* command : {"backup_support", "cli_databases_list", "cli_databases_create"}) {
    // One set of arguments serves all three commands; the two that have no use for databaseName
    // must still report the unknown connection.
    const Json reply = ask(command, {{"connectionId", "ghost"}, {"databaseName", "x"}});
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    EXPECT_EQ(reply.at("err").at("code"), "CONN_002") << command;
    EXPECT_EQ(reply.at("err").at("context").at("connection_id"), "ghost") << command;
  }
  EXPECT_TRUE(ask("backup_support", Json::object()).contains("err"));
}

TEST_F(BackupCatalogOverTransport, RedisListsNoDatabases) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_REDIS_URL");
  std::smatch parts;
  // Groups 1, 2 and 3 are password, host and port, for instance pw, localhost and 6379. The
  // password may be empty, but the colon before it and the slash after the port are required, and
  // a user name does not match.
  const std::regex shape(R"(redis://:([^@]*)@([^:/]+):(\d+)/.*)");
  ASSERT_TRUE(std::regex_match(url, parts, shape)) << url;
  const std::string id = create({{"name", "cache"},
                                 {"type", "redis"},
                                 {"config",
                                  {{"type", "redis"},
                                   {"host", parts[2].str()},
                                   {"port", std::stoi(parts[3].str())},
                                   {"auth", {{"type", "password"}, {"password", parts[1].str()}}}}}});
  EXPECT_EQ(ask("cli_databases_list", {{"connectionId", id}}).at("ok"), Json::array());
}

// MariaDB through the engine's client tool, with a connection that is not open in the editor.
TEST_F(BackupCatalogOverTransport, MariadbListsAndCreatesThroughItsTool) {
  std::string url, ca;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
  const std::optional<Json> config = testing::mariadb_connection_config(url, ca);
  ASSERT_TRUE(config) << url;
  const std::string id = create({{"name", "maria"}, {"type", "mariadb"}, {"config", *config}});
  const std::string name = "qm_cli_create_" + std::to_string(::getpid());
  const Json created = ask("cli_databases_create", {{"connectionId", id}, {"databaseName", name}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const Json listed = ask("cli_databases_list", {{"connectionId", id}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  const Json& names = listed.at("ok");
  EXPECT_NE(std::find(names.begin(), names.end(), Json(name)), names.end()) << names.dump();
  EXPECT_EQ(std::find(names.begin(), names.end(), Json("information_schema")), names.end());
  // A name longer than the server allows is refused, with the password nowhere in the message.
  const Json again =
      ask("cli_databases_create", {{"connectionId", id}, {"databaseName", std::string(70, 'x')}});
  ASSERT_TRUE(again.contains("err")) << again.dump();
  // Searches the whole dumped reply, not just the message text.
  EXPECT_EQ(again.dump().find((*config)["auth"]["password"].get<std::string>()), std::string::npos);

  // The connection is opened only now, for the clean-up SQL, so the tool commands above ran
  // without it.
  session_.request("connections_connect", {{"id", id}});
  session_.request("db_queries_execute", {{"connectionId", id}, {"query", "DROP DATABASE " + name}});
}

TEST_F(BackupCatalogOverTransport, PostgresqlReadOnlyRefusesToCreateADatabase) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  const std::optional<Json> config = testing::pg_connection_config(url);
  // Dereferencing an empty optional is undefined, so a URL that gives no config has to stop the
  // test here.
  ASSERT_TRUE(config) << url;
  expect_creation_refused_when_read_only("postgresql", *config, "SELECT 1 FROM pg_database WHERE datname = ");
}

TEST_F(BackupCatalogOverTransport, MariadbReadOnlyRefusesToCreateADatabase) {
  std::string url, ca;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
  const std::optional<Json> config = testing::mariadb_connection_config(url, ca);
  ASSERT_TRUE(config) << url;
  // MariaDB lists its databases in information_schema.SCHEMATA; the trailing equals sign leaves
  // room for the literal the helper appends.
  expect_creation_refused_when_read_only("mariadb", *config,
                                         "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ");
}

}  // namespace
}  // namespace quillmere
