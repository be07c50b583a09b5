// Secrets do not outlive their use in the program's memory: a core file of the running process,
// taken after the requests that handled them, holds none of them (a stored password unsealed for
// a connect that failed, a password given to connections_update, one given to connections_test).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "domain/database/typed_param.h"
#include "mongodb/mongo_peer.h"
#include "peer/peer.h"
#include "peers/http_peer.h"
#include "providers/database/mysql/mysql_provider.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/clickhouse_connection_config.h"
#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/ssh_test_server.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// A loopback port with nothing behind it, so every connect fails after the secret was used.
constexpr int kClosedPort = 9;

Json pg_form(const std::string& name, const std::string& password) {
  return {{"name", name},
          {"type", "postgresql"},
          {"config",
           {{"type", "postgresql"},
            {"host", "127.0.0.1"},
            {"port", kClosedPort},
            {"database", "postgres"},
            {"ssl", {{"mode", "disable"}}},
            {"auth", {{"type", "password"}, {"username", "qm_secret_user"}, {"password", password}}}}}};
}

// The core file of process `pid`, written by gdb's gcore; none when gcore is missing or cannot
// attach here (a container without ptrace rights).
std::optional<std::string> core_of(pid_t pid, const std::filesystem::path& dir, std::string& why) {
  const std::filesystem::path prefix = dir / "core";
  const std::string command = "gcore -o " + prefix.string() + " " + std::to_string(pid) + " >" +
                              (dir / "gcore.log").string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::filesystem::path file = prefix.string() + "." + std::to_string(pid);
  if (status != 0 || !std::filesystem::exists(file)) {
    std::ifstream log(dir / "gcore.log");
    why = "gcore could not write a core of the program: " +
          std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  return bytes;
}

// The bytes with everything unprintable shown as '.'.
std::string printable(std::string bytes) {
  for (char& c : bytes) {
    if (c < 32 || c > 126) c = '.';
  }
  return bytes;
}

// Takes a core of process `pid` and expects none of `secrets` in it, showing what surrounds each
// copy found; false (with `why`) when no core could be taken.
bool expect_no_copies_in_core(pid_t pid, const std::filesystem::path& dir,
                              const std::vector<std::string>& secrets, const std::string& step,
                              std::string& why) {
  const std::optional<std::string> core = core_of(pid, dir, why);
  if (!core) return false;
  for (const std::string& secret : secrets) {
    std::size_t copies = 0;
    std::string seen;  // what surrounds each copy, to tell where it was left
    for (std::size_t at = core->find(secret); at != std::string::npos; at = core->find(secret, at + 1)) {
      ++copies;
      seen += "\n  " + printable(core->substr(at < 48 ? 0 : at - 48, 48 + secret.size() + 48));
    }
    EXPECT_EQ(copies, 0u) << step << ": " << secret << seen;
  }
  return true;
}

TEST(SecretsInMemory, NoCoreOfTheProgramHoldsASecretAfterItsUse) {
  if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is not installed";
  const std::string stored = "qmStoredSecret" + std::to_string(::getpid()) + "Zq";
  const std::string updated = "qmUpdatedSecret" + std::to_string(::getpid()) + "Zq";
  const std::string tested = "qmTestedSecret" + std::to_string(::getpid()) + "Zq";
  TempDir scratch;
  std::string id;
  std::filesystem::path home;
  {
    // The stored password is given in an earlier run, so that the next one meets it only sealed.
    QuillmereSession first;
    const Json created = first.request("connections_create", {{"data", pg_form("Secret", stored)}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    id = created["ok"]["id"];
    ASSERT_EQ(first.finish(20), 0);
    home = scratch.path() / "home";
    std::filesystem::copy(first.home_dir(), home, std::filesystem::copy_options::recursive);
  }
  QuillmereSession session(home);
  // After each step a core of the running program is searched for the secrets it handled.
  const auto expect_no_copies = [&](const std::vector<std::string>& secrets, const char* step) {
    std::string why;
    if (!expect_no_copies_in_core(session.pid(), scratch.path(), secrets, step, why)) GTEST_SKIP() << why;
  };
  EXPECT_TRUE(session.request("connections_connect", {{"id", id}}).contains("err"));
  expect_no_copies({stored}, "a failed connect with the stored password");
  EXPECT_TRUE(session.request("connections_update", {{"id", id}, {"data", pg_form("Secret", updated)}})
                  .contains("ok"));
  EXPECT_TRUE(session.request("connections_connect", {{"id", id}}).contains("err"));
  const Json test = session.request("connections_test", {{"request", pg_form("Probe", tested)}});
  EXPECT_TRUE(test.contains("err")) << test.dump();
  expect_no_copies({stored, updated, tested}, "an update, a connect and a test");
  EXPECT_EQ(session.finish(20), 0);
}

// A stored connection's password is gone from memory once the connection is deleted: after a
// connect that worked, a statement on it and the delete, no core holds it. (A disconnected
// connection keeps what rebuilds it on its next use, password included, until it is deleted.) On the local
// MariaDB server (as a user of the test's own), a scripted ClickHouse HTTP peer, the scripted TDS peer and
// the MongoDB peer.
TEST(SecretsInMemory, NoCoreHoldsADeletedConnectionsPassword) {
  if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is not installed";
  const std::string tag = std::to_string(::getpid());
  const std::string user = "qm_secret_" + tag;
  const std::string my_password = "qmMariaSecret" + tag + "Zq";
  const std::string ch_password = "qmClickSecret" + tag + "Zq";
  const std::string tds_password = "qmTdsSecret" + tag + "Zq";
  const std::string mongo_password = "qmMongoSecret" + tag + "Zq";

  std::optional<Json> mariadb;
  std::unique_ptr<MysqlProvider> admin;
  if (const auto url = test_server_variable("QM_TEST_MYSQL_URL");
      url && test_server_variable("QM_TEST_MYSQL_CA")) {
    mariadb = mariadb_connection_config(*url, *test_server_variable("QM_TEST_MYSQL_CA"));
    admin = std::make_unique<MysqlProvider>(ProviderConnectionConfig{});
    admin->connect(*url);
    admin->execute_write("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + my_password + "'", {});
    admin->execute_write("GRANT SELECT ON *.* TO '" + user + "'@'127.0.0.1'", {});
  } else if (running_under_ci()) {
    FAIL() << "QM_TEST_MYSQL_URL is not set";
  }
  struct DropUser {
    MysqlProvider* admin;
    const std::string& user;
    ~DropUser() {
      if (admin) admin->execute_write("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'", {});
    }
  } drop_user{admin.get(), user};

  HttpPeer clickhouse;
  clickhouse.script("/", peer_ok("1\n"));
  tdspeer::TdsPeer tds(Json::parse(R"({"connections": [{"login": {"user": "qm_secret_user", "password": ")" +
                                   tds_password + R"("}, "prelogin": {"encryption": "not_supported"},
      "rules": [{"match": "*", "results": [{"columns": [{"name": "x", "type": "int"}], "rows": [[1]]}]}]}]})"));

  std::optional<MongoPeer> mongo;
  if (MongoPeer::available()) {
    mongo.emplace(MongoPeer::Options{.user = "qm_secret_user", .password = mongo_password});
  } else if (running_under_ci()) {
    FAIL() << "the MongoDB peer is not installed";
  }

  const auto with_login = [](Json config, const std::string& name, const std::string& password) {
    config["auth"] = {{"type", "password"}, {"username", name}, {"password", password}};
    return config;
  };
  struct Engine {
    const char* name;
    std::optional<Json> config;
    std::string password;
    const char* statement;  // run on the connection before it is closed; none: nothing runs
  };
  const Engine engines[] = {
      {"mariadb", mariadb ? std::optional(with_login(*mariadb, user, my_password)) : std::nullopt,
       my_password, "SELECT 1"},
      {"clickhouse",
       with_login(
           *clickhouse_connection_config("http://qm:x@127.0.0.1:" + clickhouse.base_url().substr(17) + "/"),
           "qm", ch_password),
       ch_password, nullptr},
      {"mssql",
       Json{{"type", "mssql"},
            {"host", "127.0.0.1"},
            {"port", tds.port()},
            {"database", "qm"},
            {"ssl", {{"mode", "disable"}}},
            {"auth", {{"type", "password"}, {"username", "qm_secret_user"}, {"password", tds_password}}}},
       tds_password, "SELECT 1"},
      {"mongodb",
       mongo
           ? std::optional(Json{{"type", "mongodb"},
                                {"connectionString", mongo->url("shop", "qm_secret_user:" + mongo_password)}})
           : std::nullopt,
       mongo_password, "db.c.find()"},
  };
  // The connections are made in an earlier run, so that the next one meets the passwords only
  // sealed: what it leaves is the connect's, not the request's.
  TempDir scratch;
  std::vector<std::string> ids;
  const std::filesystem::path home = scratch.path() / "home";
  {
    QuillmereSession first;
    for (const Engine& engine : engines) {
      if (!engine.config) {
        ids.emplace_back();
        continue;
      }
      const Json created = first.request(
          "connections_create",
          {{"data", {{"name", engine.name}, {"type", engine.name}, {"config", *engine.config}}}});
      ASSERT_TRUE(created.contains("ok")) << created.dump();
      ids.push_back(created["ok"]["id"]);
    }
    ASSERT_EQ(first.finish(20), 0);
    std::filesystem::copy(first.home_dir(), home, std::filesystem::copy_options::recursive);
  }
  QuillmereSession session(home);
  for (std::size_t i = 0; i < std::size(engines); ++i) {
    const Engine& engine = engines[i];
    if (!engine.config) continue;
    SCOPED_TRACE(engine.name);
    const std::string& id = ids[i];
    const Json connected = session.request("connections_connect", {{"id", id}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
    if (engine.statement) {
      const Json ran =
          session.request("db_queries_execute", {{"connectionId", id}, {"query", engine.statement}});
      EXPECT_TRUE(ran.contains("ok")) << ran.dump();
    }
    EXPECT_TRUE(session.request("connections_delete", {{"id", id}}).contains("ok"));
    std::string why;
    if (!expect_no_copies_in_core(session.pid(), scratch.path(), {engine.password},
                                  std::string("a deleted ") + engine.name + " connection", why)) {
      GTEST_SKIP() << why;
    }
  }
  EXPECT_EQ(session.finish(20), 0);
}

// The same through an SSH tunnel (the local sshd of scripts/test-servers): after a connect that
// worked, a statement, a disconnect and the delete, no core holds the database password, on the
// local PostgreSQL and MariaDB servers, each as a user of the test's own, and the MongoDB peer, whose
// password is in the connection string that the tunnel rewrites.
TEST(SecretsInMemory, NoCoreHoldsADeletedTunnelledConnectionsPassword) {
  if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is not installed";
  const auto host_key = test_server_variable("QM_TEST_SSH_HOST_KEY");
  const auto pg_url = test_server_variable("QM_TEST_PG_URL");
  const auto my_url = test_server_variable("QM_TEST_MYSQL_URL");
  const auto my_ca = test_server_variable("QM_TEST_MYSQL_CA");
  if (!host_key || !pg_url || !my_url || !my_ca || !ssh_server_possible()) {
    if (running_under_ci()) FAIL() << "the SSH, PostgreSQL and MariaDB test servers are needed";
    GTEST_SKIP() << "the SSH, PostgreSQL and MariaDB test servers are needed";
  }
  const std::string tag = std::to_string(::getpid());
  const std::string user = "qm_tunnel_secret_" + tag;
  const std::string pg_password = "qmPgTunnelSecret" + tag + "Zq";
  const std::string my_password = "qmMariaTunnelSecret" + tag + "Zq";

  PostgresProvider pg_admin{ProviderConnectionConfig{}};
  pg_admin.connect(*pg_url);
  pg_admin.execute_write("CREATE ROLE " + user + " LOGIN PASSWORD '" + pg_password + "'", {});
  MysqlProvider my_admin{ProviderConnectionConfig{}};
  my_admin.connect(*my_url);
  my_admin.execute_write("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + my_password + "'", {});
  my_admin.execute_write("GRANT SELECT ON *.* TO '" + user + "'@'127.0.0.1'", {});
  struct DropUsers {
    PostgresProvider& pg;
    MysqlProvider& my;
    const std::string& user;
    ~DropUsers() {
      try {
        pg.execute_write("DROP ROLE IF EXISTS " + user, {});
      } catch (const std::exception&) {
      }
      try {
        my.execute_write("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'", {});
      } catch (const std::exception&) {
      }
    }
  } drop_users{pg_admin, my_admin, user};

  const Json tunnel = {{"enabled", true},     {"host", "127.0.0.1"},      {"port", 2222},
                       {"username", "qmssh"}, {"authMethod", "password"}, {"password", "sshpass1"}};
  const auto tunnelled = [&](Json config, const std::string& password) {
    config["auth"] = {{"type", "password"}, {"username", user}, {"password", password}};
    config["sshTunnel"] = tunnel;
    return config;
  };
  // verify-full checks the server's name, which a tunnel changes to 127.0.0.1.
  const auto with_ssl_mode = [](Json config, const std::string& mode) {
    config["ssl"]["mode"] = mode;
    return config;
  };
  struct Engine {
    const char* name;
    Json config;
    std::string password;
    const char* statement;
  };
  // MongoDB with its password in the connection string, which the tunnel rewrites.
  const std::string mongo_password = "qmMongoTunnelSecret" + tag + "Zq";
  std::optional<MongoPeer> mongo;
  if (MongoPeer::available()) {
    mongo.emplace(MongoPeer::Options{.user = "qm_secret_user", .password = mongo_password});
  } else if (running_under_ci()) {
    FAIL() << "the MongoDB peer is not installed";
  }
  std::vector<Engine> engines = {
      {"postgresql", tunnelled(*pg_connection_config(*pg_url), pg_password), pg_password, "SELECT 1"},
      {"mariadb",
       with_ssl_mode(tunnelled(*mariadb_connection_config(*my_url, *my_ca), my_password), "verify-ca"),
       my_password, "SELECT 1"},
  };
  // ClickHouse sends its password in the clear over HTTP, so through the tunnel's buffers too.
  const std::string ch_password = "qmClickTunnelSecret" + tag + "Zq";
  HttpPeer clickhouse;
  clickhouse.script("/", peer_ok("1\n"));
  Json ch_config =
      *clickhouse_connection_config("http://qm:x@127.0.0.1:" + clickhouse.base_url().substr(17) + "/");
  ch_config["auth"] = {{"type", "password"}, {"username", "qm"}, {"password", ch_password}};
  ch_config["sshTunnel"] = tunnel;
  engines.push_back({"clickhouse", std::move(ch_config), ch_password, nullptr});
  if (mongo) {
    Json config = {{"type", "mongodb"},
                   {"connectionString", mongo->url("shop", "qm_secret_user:" + mongo_password)},
                   {"sshTunnel", tunnel}};
    engines.push_back({"mongodb", std::move(config), mongo_password, "db.c.find()"});
  }
  TempDir scratch;
  std::vector<std::string> ids;
  const std::filesystem::path home = scratch.path() / "home";
  {
    QuillmereSession first;
    for (const Engine& engine : engines) {
      const Json created = first.request(
          "connections_create",
          {{"data", {{"name", engine.name}, {"type", engine.name}, {"config", engine.config}}}});
      ASSERT_TRUE(created.contains("ok")) << created.dump();
      ids.push_back(created["ok"]["id"]);
    }
    ASSERT_EQ(first.finish(20), 0);
    std::filesystem::copy(first.home_dir(), home, std::filesystem::copy_options::recursive);
  }
  std::filesystem::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh/known_hosts") << "[127.0.0.1]:2222 " << public_key_text(*host_key) << "\n";
  QuillmereSession session(home);
  for (std::size_t i = 0; i < engines.size(); ++i) {
    SCOPED_TRACE(engines[i].name);
    const Json connected = session.request("connections_connect", {{"id", ids[i]}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
    if (engines[i].statement) {
      const Json ran =
          session.request("db_queries_execute", {{"connectionId", ids[i]}, {"query", engines[i].statement}});
      EXPECT_TRUE(ran.contains("ok")) << ran.dump();
    }
    EXPECT_TRUE(session.request("connections_disconnect", {{"id", ids[i]}}).contains("ok"));
    EXPECT_TRUE(session.request("connections_delete", {{"id", ids[i]}}).contains("ok"));
    std::string why;
    if (!expect_no_copies_in_core(session.pid(), scratch.path(), {engines[i].password},
                                  std::string("a deleted tunnelled ") + engines[i].name + " connection",
                                  why)) {
      GTEST_SKIP() << why;
    }
  }
  EXPECT_EQ(session.finish(20), 0);
}

}  // namespace
}  // namespace quillmere::testing
