#include "providers/backup_restore/factory.h"

#include <gtest/gtest.h>

#include "domain/backup_restore/url/with_database.h"
#include "domain/connections/connection_config.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

class Factory : public ::testing::Test {
 protected:
  testing::TempDir home_;
  std::shared_ptr<CliToolManager> tools_ = std::make_shared<CliToolManager>(home_.path());
};

TEST_F(Factory, EnginesAnswerTheirKinds) {
  auto pg = create_backup_provider(DatabaseType::Postgresql, tools_);
  EXPECT_EQ(pg->primary_tool(), "pg_dump");
  EXPECT_TRUE(pg->requires_tool_version_match());
  EXPECT_EQ(pg->capabilities().supported_formats,
            (std::vector<std::string>{"custom", "plain", "tar", "directory"}));
  auto maria = create_backup_provider(DatabaseType::Mariadb, tools_);
  EXPECT_EQ(maria->required_tools(), (std::vector<std::string>{"mariadb-dump", "mariadb"}));
  EXPECT_EQ(maria->server_flavor(), "mariadb");
  EXPECT_EQ(maria->detect_restore_format("x.GZ"), std::nullopt);
  EXPECT_EQ(maria->detect_restore_format("x.gz"), "compressed");
  auto mysql = create_backup_provider(DatabaseType::Mysql, tools_);
  EXPECT_EQ(mysql->primary_tool(), "mysqldump");
  EXPECT_EQ(mysql->server_flavor(), "mysql");
  auto sqlite = create_backup_provider(DatabaseType::Sqlite, tools_);
  EXPECT_EQ(sqlite->primary_tool(), std::nullopt);
  EXPECT_EQ(sqlite->check_tools(16), std::nullopt);
  EXPECT_TRUE(sqlite->check_support("sqlite:///tmp/x.db").supported);
  EXPECT_TRUE(sqlite->restore_reads_local_file());
  EXPECT_TRUE(sqlite->list_databases("x", {}).empty());
  auto mssql = create_backup_provider(DatabaseType::Mssql, tools_);
  EXPECT_EQ(mssql->capabilities().supported_formats, (std::vector<std::string>{"bak"}));
  EXPECT_FALSE(mssql->check_support("sqlserver://db.example:1433").supported);
  auto redis = create_backup_provider(DatabaseType::Redis, tools_);
  EXPECT_EQ(redis->capabilities().supported_formats, (std::vector<std::string>{"rdb_snapshot", "key_level"}));
  EXPECT_TRUE(redis->check_support("redis://db.example:6379/0").supported);
}

TEST_F(Factory, CockroachAndMongoEnginesAnswerTheirKinds) {
  auto crdb = create_backup_provider(DatabaseType::Cockroachdb, tools_);
  EXPECT_EQ(crdb->restore_file_extensions(), (std::vector<std::string>{"crdb"}));
  EXPECT_EQ(crdb->capabilities().supported_formats, (std::vector<std::string>{"crdb"}));
  EXPECT_TRUE(crdb->capabilities().supports_database_listing);
  EXPECT_FALSE(crdb->restore_reads_local_file());
  EXPECT_EQ(crdb->primary_tool(), std::nullopt);
  auto mongo = create_backup_provider(DatabaseType::Mongodb, tools_);
  EXPECT_EQ(mongo->primary_tool(), "mongodump");
  EXPECT_EQ(mongo->restore_file_extensions(), (std::vector<std::string>{"archive", "gz", "bson"}));
  EXPECT_EQ(mongo->detect_restore_format("x.bson"), "bson");
  EXPECT_EQ(mongo->detect_restore_format("x"), "archive");
  EXPECT_EQ(mongo->detect_restore_format(home_.path().string()), "directory");
  EXPECT_TRUE(mongo->capabilities().supports_parallel);
  EXPECT_EQ(mongo->server_flavor(), std::nullopt);
}

// Kinds without an engine keep the SQLite engine's answers but are refused: a server URL must
// never be opened (and created) as a file.
TEST_F(Factory, KindsWithoutAnEngineAreNotSupported) {
  for (auto type : {DatabaseType::Redshift, DatabaseType::Clickhouse, DatabaseType::Cassandra}) {
    auto engine = create_backup_provider(type, tools_);
    EXPECT_EQ(engine->capabilities().supported_formats,
              (std::vector<std::string>{"binary_copy", "sql_dump"}));
    auto support = engine->check_support("postgresql://u@h/db");
    EXPECT_FALSE(support.supported);
    ASSERT_TRUE(support.reason.has_value());
    EXPECT_NE(support.reason->find(database_type_name(type)), std::string::npos) << *support.reason;
  }
}

TEST_F(Factory, DefaultUrlsSwapOnlyARequestedDatabase) {
  auto engine = create_backup_provider(DatabaseType::Postgresql, tools_);
  const std::string url = "postgresql://u:p%2F@h:5432/db?sslmode=require";
  EXPECT_EQ(engine->backup_connection_url(BackupConfig{}, url), url);
  EXPECT_EQ(engine->backup_connection_url(BackupConfig{.database = "other db"}, url),
            "postgresql://u:p%2F@h:5432/other%20db?sslmode=require");
  RestoreConfig restore{.database = "x"};
  EXPECT_EQ(engine->restore_connection_url(restore, url), with_database(url, "x"));
}

}  // namespace
}  // namespace quillmere
