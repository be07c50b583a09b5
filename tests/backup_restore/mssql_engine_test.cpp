#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "backup_restore/docker_stub.h"
#include "domain/connections/connection_config.h"
#include "peer/peer.h"
#include "providers/backup_restore/clients/mssql.h"
#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

using nlohmann::json;
using testing::DockerStub;
using testing::expect_app_error;
using Names = std::vector<std::string>;

json text_result(const std::vector<std::string>& columns, const std::vector<std::vector<json>>& cells) {
  json rows = json::array();
  for (const auto& row : cells) rows.push_back(json(row));
  json cols = json::array();
  for (const auto& name : columns) cols.push_back({{"name", name}, {"type", "nvarchar(260)"}});
  return {{"results", {{{"columns", cols}, {"rows", rows}}}}};
}

json with(json rule, const char* key, const std::string& text) {
  rule[key] = text;
  return rule;
}

json server_error(const std::string& message) {
  return {{"error", {{"number", 3201}, {"class", 16}, {"message", message}}}};
}

// A scripted SQL Server answering the rules given, then "SELECT 1" and anything else with "done";
// a Docker stub first on PATH listing nothing unless told.
class MssqlEngine : public ::testing::Test {
 protected:
  void serve(json rules) {
    rules.push_back(with(text_result({"x"}, {{"1"}}), "match", "SELECT 1"));
    rules.push_back(with(json{{"done_counts", {1}}}, "match", "*"));
    json connection = {{"login", {{"user", "qm"}, {"password", "qmpass"}}},
                       {"prelogin", {{"encryption", "not_supported"}}},
                       {"rules", rules}};
    peer_ = std::make_unique<tdspeer::TdsPeer>(json{{"connections", {connection}}});
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "sqlserver://qm:qmpass@" + host + ":" + std::to_string(peer_->port()) +
           ";database=sales?encrypt=off";
  }
  // Batch texts in order, without the pool's check-out probes.
  Names statements() const {
    Names out;
    for (const auto& e : peer_->transcript()) {
      if (e.value("event", "") == "batch" && e.value("text", "") != "SELECT 1") out.push_back(e["text"]);
    }
    return out;
  }
  bool logged_in() const {
    for (const auto& e : peer_->transcript()) {
      if (e.value("event", "") == "login") return true;
    }
    return false;
  }
  void publish_peer_port(const std::string& container) {
    docker_.set_ps(container + "\t0.0.0.0:" + std::to_string(peer_->port()) + "->1433/tcp\n");
  }
  BackupResult backup(BackupConfig config) {
    return engine_.backup(config, url(), connection_,
                          [&](const BackupProgress& p) { progress_.push_back(p); }, {});
  }
  BackupResult restore(RestoreConfig config) {
    return engine_.restore(config, url(), connection_,
                           [&](const BackupProgress& p) { progress_.push_back(p); }, {});
  }

  DockerStub docker_;
  testing::TempDir dir_;
  std::unique_ptr<tdspeer::TdsPeer> peer_;
  MssqlBackupEngine engine_;
  ConnectionConfig connection_{.type = DatabaseType::Mssql, .database = "sales"};
  std::vector<BackupProgress> progress_;
};

TEST_F(MssqlEngine, NamesAndPathsAreQuotedInEveryStatement) {
  serve({with(text_result({"DatabaseName"}, {{"a]b'c"}}), "prefix", "RESTORE HEADERONLY")});
  const std::string out = (dir_.path() / "it's.bak").string();
  BackupResult result = backup({.database = "a]b'c", .output_path = out});
  std::ofstream(out) << "bak";
  restore({.input_path = out, .database = "a]b'c"});
  const std::string path = (dir_.path() / "it''s.bak").string();
  EXPECT_EQ(statements(),
            (Names{"BACKUP DATABASE [a]]b'c] TO DISK = N'" + path + "' WITH INIT",
                   "RESTORE HEADERONLY FROM DISK = N'" + path + "'",
                   "IF DB_ID(N'a]b''c') IS NOT NULL ALTER DATABASE [a]]b'c] SET OFFLINE WITH ROLLBACK "
                   "IMMEDIATE",
                   "RESTORE DATABASE [a]]b'c] FROM DISK = N'" + path + "' WITH REPLACE"}));
  // The peer writes no file: the .bak stays "on the server".
  ASSERT_TRUE(result.warning);
  EXPECT_EQ(result.warning->size(), 319u);
  EXPECT_FALSE(result.output_path);
  EXPECT_EQ(progress_.front().current_object, "Starting MSSQL backup...");
  EXPECT_EQ(progress_[1].current_object, "Backup completed");
  EXPECT_EQ(progress_[1].percent, 100);
}

TEST_F(MssqlEngine, EncryptionNamesItsEncryptorOrFailsBeforeConnecting) {
  serve({});
  MssqlBackupOptions options{.encryption = true,
                             .encryption_algorithm = EncryptionAlgorithm::Aes192,
                             .encryption_certificate = "c]1"};
  backup({.output_path = (dir_.path() / "x.bak").string(), .mssql = options});
  EXPECT_EQ(statements().back(),
            "BACKUP DATABASE [sales] TO DISK = N'" + (dir_.path() / "x.bak").string() +
                "' WITH INIT, ENCRYPTION (ALGORITHM = AES_192, SERVER CERTIFICATE = [c]]1])");
  serve({});
  options.encryptor_type = EncryptorType::Key;
  expect_app_error([&] { backup({.output_path = "/tmp/x.bak", .mssql = options}); }, AppErrorKind::BACKUP_001,
                   "MSSQL backup encryption is enabled but no encryptor certificate/key name was provided");
  EXPECT_FALSE(logged_in());
}

TEST_F(MssqlEngine, ABackupInAContainerIsCopiedOutAndRemovedThere) {
  serve({});
  publish_peer_port("sqlc");
  docker_.set("QM_DOCKER_SERVER_FILE", dir_.write_file("server.bak", "server bytes").string());
  const std::string out = (dir_.path() / "out.bak").string();
  BackupResult result = backup({.output_path = out});
  const std::regex statement(
      "BACKUP DATABASE \\[sales\\] TO DISK = N'(/tmp/quillmere-backup-"
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.bak)' WITH INIT");
  std::smatch match;
  const std::string text = statements().at(0);
  ASSERT_TRUE(std::regex_match(text, match, statement)) << text;
  const std::string inner = match[1];
  // Copied beside the output, then moved over it: a copy cut short never stands at the output path.
  const auto cp = docker_.runs_of("cp");
  ASSERT_EQ(cp.size(), 1u);
  EXPECT_EQ(Names(cp[0].begin(), cp[0].begin() + 2), (Names{"cp", "sqlc:" + inner}));
  EXPECT_EQ(std::filesystem::path(cp[0][2]).parent_path(), dir_.path());
  EXPECT_TRUE(std::filesystem::path(cp[0][2]).filename().string().starts_with(".qm-part-")) << cp[0][2];
  EXPECT_FALSE(std::filesystem::exists(cp[0][2]));
  EXPECT_EQ(docker_.runs_of("exec"), (std::vector<Names>{{"exec", "-u", "0", "sqlc", "rm", "-f", inner}}));
  EXPECT_FALSE(std::filesystem::exists(docker_.container_file("sqlc", inner)));
  EXPECT_EQ(result.output_path, out);
  EXPECT_EQ(result.file_size, 12u);
  EXPECT_FALSE(result.warning);
  EXPECT_EQ(progress_.back().bytes_processed, 12u);
}

TEST_F(MssqlEngine, AFailedBackupStillRemovesTheContainerFile) {
  serve({with(server_error("Cannot open backup device"), "prefix", "BACKUP DATABASE")});
  publish_peer_port("sqlc");
  expect_app_error([&] { backup({.output_path = (dir_.path() / "out.bak").string()}); },
                   AppErrorKind::BACKUP_001,
                   "MSSQL statement failed: Server error 3201 (severity 16): Cannot open backup device");
  EXPECT_TRUE(docker_.runs_of("cp").empty());
  auto exec = docker_.runs_of("exec");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(Names(exec[0].begin(), exec[0].begin() + 6), (Names{"exec", "-u", "0", "sqlc", "rm", "-f"}));
  EXPECT_TRUE(exec[0][6].starts_with("/tmp/quillmere-backup-")) << exec[0][6];
}

TEST_F(MssqlEngine, AnOldFileThatDidNotChangeIsNotTakenForTheBackup) {
  serve({});
  const auto out = dir_.write_file("old.bak", "old set");
  BackupResult result = backup({.output_path = out.string()});
  ASSERT_TRUE(result.warning);
  EXPECT_TRUE(
      result.warning->starts_with("Backup succeeded, but the .bak is on the SQL Server's own filesystem"));
  EXPECT_FALSE(result.file_size);
  EXPECT_FALSE(progress_.back().bytes_processed);
}

TEST_F(MssqlEngine, ARestoreUnderANewNameMovesEveryFile) {
  serve({with(text_result({"BackupName", "DatabaseName"}, {{"full", "old"}}), "prefix", "RESTORE HEADERONLY"),
         with(text_result({"x"}, {{"C:\\Data"}}), "match",
              "SELECT CONVERT(nvarchar(4000), SERVERPROPERTY('InstanceDefaultDataPath'))"),
         with(text_result({"LogicalName", "PhysicalName", "Type"}, {{"old", "C:\\o\\old.mdf", "D"},
                                                                    {"old_log", "C:\\o\\old.ldf", "L "},
                                                                    {"it's", "C:\\o\\2.ndf", "D"},
                                                                    {nullptr, "C:\\o\\x", "D"},
                                                                    {"old_log2", "C:\\o\\2.ldf", "L"}}),
              "prefix", "RESTORE FILELISTONLY")});
  const auto input = dir_.write_file("in.bak", "bak");
  BackupResult result = restore({.input_path = input.string(), .database = "sales"});
  const Names sent = statements();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4],
            "RESTORE DATABASE [sales] FROM DISK = N'" + input.string() +
                "' WITH REPLACE, MOVE N'old' TO N'C:\\Data\\sales.mdf', MOVE N'old_log' TO "
                "N'C:\\Data\\sales_log.ldf', MOVE N'it''s' TO N'C:\\Data\\sales_2.ndf', MOVE N'old_log2' "
                "TO N'C:\\Data\\sales_log_2.ldf'");
  EXPECT_EQ(result.warning,
            "Restore is not transactional: on failure the target database may be left partially "
            "modified. MSSQL restore overwrites database 'sales' in place with WITH REPLACE.");
  EXPECT_EQ(result.output_path, input.string());
  EXPECT_EQ(result.file_size, 3u);
  EXPECT_EQ(progress_.back().current_object, "Restore completed");
}

TEST_F(MssqlEngine, ANameDifferingOnlyInLetterCaseRestoresInPlace) {
  serve({with(text_result({"DatabaseName"}, {{"SALES"}}), "prefix", "RESTORE HEADERONLY")});
  restore({.input_path = dir_.write_file("in.bak", "bak").string(), .database = "sales"});
  EXPECT_EQ(statements().size(), 3u);
  EXPECT_TRUE(statements().back().ends_with("WITH REPLACE")) << statements().back();
}

TEST_F(MssqlEngine, AFailedRestoreBringsTheDatabaseBackOnlineAndCleansTheContainer) {
  serve({with(text_result({"DatabaseName"}, {{"sales"}}), "prefix", "RESTORE HEADERONLY"),
         with(server_error("The media is damaged"), "prefix", "RESTORE DATABASE")});
  publish_peer_port("sqlc");
  const auto input = dir_.write_file("in.bak", "bak");
  expect_app_error([&] { restore({.input_path = input.string()}); }, AppErrorKind::BACKUP_002,
                   "MSSQL statement failed: Server error 3201 (severity 16): The media is damaged");
  const Names sent = statements();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], "ALTER DATABASE [sales] SET ONLINE");
  auto cp = docker_.runs_of("cp");
  ASSERT_EQ(cp.size(), 1u);
  EXPECT_EQ(cp[0][1], input.string());
  ASSERT_TRUE(cp[0][2].starts_with("sqlc:/tmp/quillmere-restore-")) << cp[0][2];
  const std::string inner = cp[0][2].substr(5);
  EXPECT_EQ(sent[0], "RESTORE HEADERONLY FROM DISK = N'" + inner + "'");
  EXPECT_EQ(docker_.runs_of("exec"), (std::vector<Names>{{"exec", "-u", "0", "sqlc", "chmod", "644", inner},
                                                         {"exec", "-u", "0", "sqlc", "rm", "-f", inner}}));
  EXPECT_FALSE(std::filesystem::exists(docker_.container_file("sqlc", inner)));
}

TEST_F(MssqlEngine, AFailedCopyIntoTheContainerSendsNothing) {
  serve({});
  publish_peer_port("sqlc");
  docker_.set("QM_DOCKER_FAIL", "cp");
  expect_app_error([&] { restore({.input_path = dir_.write_file("in.bak", "bak").string()}); },
                   AppErrorKind::BACKUP_002,
                   "`docker cp` failed: Error response from daemon: cp refused by the stub");
  EXPECT_TRUE(statements().empty());
  EXPECT_EQ(docker_.runs_of("exec").size(), 1u);
}

TEST_F(MssqlEngine, OnlyAServerOnThisMachineIsSupported) {
  serve({});
  EXPECT_TRUE(engine_.check_support(url("localhost")).supported);
  EXPECT_TRUE(engine_.check_support(url("::1")).supported);
  for (const char* host : {"LOCALHOST", "db.example"}) {
    BackupSupport support = engine_.check_support(url(host));
    EXPECT_FALSE(support.supported);
    EXPECT_EQ(
        support.reason,
        "Backup/restore isn't available for a remote SQL Server. Native SQL Server backups are written on "
        "the "
        "server host, and Quillmere can't transfer files to/from a remote server. Run it on the server (e.g. "
        "SSMS), or use a local / Docker SQL Server.");
  }
  expect_app_error([&] { engine_.check_support("postgres://x"); }, AppErrorKind::CONN_001,
                   "MSSQL connection string must start with sqlserver://");
}

TEST_F(MssqlEngine, RequestsItCannotServeFailBeforeConnecting) {
  serve({});
  expect_app_error(
      [&] { backup({.output_path = "/tmp/x.bak", .scope = BackupScope::SchemaOnly}); },
      AppErrorKind::BACKUP_001,
      "MSSQL backup supports the full-database scope only; scope SchemaOnly is not supported (BACKUP "
      "DATABASE has no schema-only / data-only mode).");
  connection_.database.reset();
  expect_app_error([&] { backup({.database = "", .output_path = "/tmp/x.bak"}); }, AppErrorKind::BACKUP_001,
                   "MSSQL backup requires a target database; none was selected");
  expect_app_error([&] { restore({.input_path = "/tmp/x.bak"}); }, AppErrorKind::BACKUP_001,
                   "MSSQL backup requires a target database; none was selected");
  EXPECT_FALSE(logged_in());
}

TEST_F(MssqlEngine, ListsUserDatabasesInTheServersOrder) {
  serve({with(text_result({"name"}, {{"b"}, {""}, {"a"}}), "match",
              "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name")});
  EXPECT_EQ(engine_.list_databases(url(), connection_), (Names{"b", "a"}));
  serve({with(text_result({"name"}, {{"b"}, {nullptr}}), "match",
              "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name")});
  expect_app_error([&] { engine_.list_databases(url(), connection_); }, AppErrorKind::BACKUP_001,
                   "sys.databases returned a NULL database name");
}

TEST(MssqlRelocation, RefusesFilesItCannotPlace) {
  struct Case {
    std::optional<std::string> type;
    std::string message;
  };
  const std::string full_text =
      "Restoring this backup under a different database name isn't supported: it contains "
      "full-text/FILESTREAM "
      "files (type '{}') that require directory relocation. Restore it in-place (same database name) "
      "instead.";
  const auto with_type = [&](const char* t) {
    return std::regex_replace(full_text, std::regex("\\{\\}"), t);
  };
  const std::string no_type =
      "Cannot determine the file type of 'f' from the backup; refusing to restore it under a different "
      "database "
      "name.";
  const Case cases[] = {{"F", with_type("F")}, {"S", with_type("S")}, {"d", with_type("d")},
                        {"l", with_type("l")}, {"  ", no_type},       {std::nullopt, no_type}};
  for (const auto& c : cases) {
    expect_app_error(
        [&] {
          mssql_move_clauses({{"f", c.type}}, "x", "/d");
        },
        AppErrorKind::BACKUP_002, c.message);
  }
}

TEST(MssqlRelocation, StemsAndDirectories) {
  EXPECT_EQ(sanitize_file_stem("Réunion 2024"), "R_union_2024");
  EXPECT_EQ(sanitize_file_stem(""), "restore");
  EXPECT_EQ(sanitize_file_stem("a-b.c"), "a-b_c");
  EXPECT_EQ(mssql_move_clauses({{"d", "D"}, {"", "D"}}, "x", "/var/data"),
            ", MOVE N'd' TO N'/var/data/x.mdf'");
  EXPECT_EQ(mssql_move_clauses({{"d", "D"}}, "x", "C:\\Data\\"), ", MOVE N'd' TO N'C:\\Data\\x.mdf'");
}

TEST(MssqlRestoreFiles, OnlyBakIsRecognised) {
  MssqlBackupEngine engine;
  EXPECT_EQ(engine.detect_restore_format("/a/x.bak"), "bak");
  for (const char* path : {"/a/x.BAK", "/a/.bak", "/a/x.bak.gz", "/a/x"}) {
    EXPECT_EQ(engine.detect_restore_format(path), std::nullopt) << path;
  }
  EXPECT_EQ(engine.restore_file_extensions(), (Names{"bak"}));
  EXPECT_TRUE(engine.capabilities().supports_database_listing);
}

}  // namespace
}  // namespace quillmere
