/*
 * Reads backup and restore requests from JSON text through read_json_text and checks the mssql and
 * redis option records inside them. Values in the text must arrive as the matching enum, number or
 * string, absent ones must take their defaults, and an unacceptable value must throw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "services/backup_restore/backup_json.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

TEST(EngineOptionRequests, SqlServerAndRedisRecordsReadWithTheirDefaults) {
  const auto backup = read_json_text<BackupConfig>(
      R"({"connectionId":"c","outputPath":"/a","mssql":{"encryption":true,"encryptorType":"key",
          "encryptionKey":"k","encryptionAlgorithm":"aes128"},"redis":{"databaseNumber":3,"keyTypes":["hash"]}})");
  // Later lines dereference both records, so the test has to stop here if either is absent.
  ASSERT_TRUE(backup.mssql && backup.redis);
  EXPECT_EQ(backup.mssql->encryptor_type, EncryptorType::Key);
  EXPECT_EQ(backup.mssql->encryption_algorithm, EncryptionAlgorithm::Aes128);
  EXPECT_EQ(backup.mssql->encryption_key, "k");
  EXPECT_FALSE(backup.mssql->copy_to_host);
  // The text gives neither a method nor a TTL setting, so KeyLevel and the true include_ttl below
  // are defaults.
  EXPECT_EQ(backup.redis->method, RedisBackupMethod::KeyLevel);
  EXPECT_EQ(backup.redis->database_number, 3);
  EXPECT_TRUE(backup.redis->include_ttl);
  EXPECT_EQ(backup.redis->key_types, std::vector<std::string>{"hash"});

  const auto restore = read_json_text<RestoreConfig>(
      R"({"connectionId":"c","inputPath":"/a","mssql":{"copyToHost":true,"dockerContainerName":"sql"},
          "redis":{"targetDatabase":0,"conflictStrategy":"skip"}})");
  ASSERT_TRUE(restore.mssql && restore.redis);
  EXPECT_EQ(restore.mssql->docker_container_name, "sql");
  EXPECT_EQ(restore.redis->target_database, 0);
  EXPECT_EQ(restore.redis->conflict_strategy, RedisConflictStrategy::Skip);
  EXPECT_TRUE(restore.redis->restore_ttl);
  EXPECT_FALSE(restore.redis->flush_before_restore);

  // Each request is complete apart from one refused value: database 256, or the unknown strategy
  // "merge".
  for (const char* bad : {R"({"connectionId":"c","inputPath":"/a","redis":{"targetDatabase":256}})",
                          R"({"connectionId":"c","inputPath":"/a","redis":{"conflictStrategy":"merge"}})"}) {
    EXPECT_THROW(read_json_text<RestoreConfig>(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace quillmere
