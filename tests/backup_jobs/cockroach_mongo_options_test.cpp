/*
 * Decodes backup and restore requests that carry MongoDB and CockroachDB options, and checks both
 * the values given and the defaults taken by keys left out. An unknown format name or a value of
 * the wrong type must throw instead of falling back to a default.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "services/backup_restore/backup_json.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

TEST(BackupRequests, MongoAndCockroachOptionsReadWithTheirDefaults) {
  // The raw string spans two lines; the break falls between members, where JSON allows white
  // space. An explicit null leaves queryFilter empty, just as the missing key does for
  // docker_container_name.
  const auto backup = read_json_text<BackupConfig>(
      R"({"connectionId":"c","outputPath":"/a","mongodb":{"format":"directory","parallelCollections":4,
          "queryFilter":null},"cockroachdb":{"copyToHost":true,"collection":"daily"}})");
  ASSERT_TRUE(backup.mongodb);
  EXPECT_EQ(backup.mongodb->format, MongodbBackupFormat::Directory);
  EXPECT_EQ(backup.mongodb->parallel_collections, 4);
  EXPECT_FALSE(backup.mongodb->include_oplog);
  EXPECT_FALSE(backup.mongodb->query_filter);
  ASSERT_TRUE(backup.cockroachdb);
  EXPECT_TRUE(backup.cockroachdb->copy_to_host);
  EXPECT_EQ(backup.cockroachdb->collection, "daily");
  EXPECT_FALSE(backup.cockroachdb->docker_container_name);

  const auto restore = read_json_text<RestoreConfig>(
      R"({"connectionId":"c","inputPath":"/a","mongodb":{"nsFrom":"A.*","nsTo":"B.*"},"cockroachdb":{}})");
  EXPECT_EQ(restore.mongodb->ns_from, "A.*");
  EXPECT_FALSE(restore.mongodb->drop_collections);
  EXPECT_EQ(restore.cockroachdb->collection, "");
  EXPECT_FALSE(restore.cockroachdb->overwrite);

  // tar is not a MongoDB format here, and the string yes is not taken as a boolean.
  for (const char* text : {R"({"connectionId":"c","outputPath":"/a","mongodb":{"format":"tar"}})",
                           R"({"connectionId":"c","outputPath":"/a","cockroachdb":{"copyToHost":"yes"}})"}) {
    EXPECT_THROW(read_json_text<BackupConfig>(text), std::runtime_error) << text;
  }
}

}  // namespace
}  // namespace quillmere
