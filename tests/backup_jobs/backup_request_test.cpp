/*
 * Checks how backup and restore requests are read from JSON text and how results and progress are
 * written back. The reading tests decode through read_json_text into a config record, or expect a
 * std::runtime_error whose message starts with a given prefix. The writing test compares whole
 * strings, so a renamed, reordered or added member fails it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "services/backup_restore/backup_json.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

TEST(BackupRequests, TextWithARepeatedKeyIsRefused) {
  try {
    read_json_text<BackupConfig>(R"({"connectionId":"c","outputPath":"/a","outputPath":"/b"})");
    ADD_FAILURE() << "decoded";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can only match at the start, so this is a prefix test; the column
    // number that follows is left open.
    EXPECT_EQ(std::string(e.what()).rfind("duplicate field `outputPath` at line 1 column ", 0), 0u)
        << e.what();
  }
}

TEST(BackupRequests, RequiredKeysDefaultsAndSmallIntegers) {
  struct Case {
    const char* text;
    const char* error;  // prefix of the message; null when the text decodes
  };
  // The parallelJobs cases mark its bounds: 255 decodes, while 256 and -1 are refused rather than
  // wrapped to 0 and 255.
  const Case cases[] = {
      {R"({"outputPath":"/a"})", "missing field `connectionId`"},
      {R"({"connectionId":"c","inputPath":"/a","postgres":{"parallelJobs":256}})", "invalid value"},
      {R"({"connectionId":"c","inputPath":"/a","postgres":{"parallelJobs":-1}})", "invalid value"},
      {R"({"connectionId":"c","inputPath":"/a","postgres":{"parallelJobs":255}})", nullptr},
  };
  for (const Case& c : cases) {
    try {
      read_json_text<RestoreConfig>(c.text);
      EXPECT_EQ(c.error, nullptr) << c.text;
    } catch (const std::runtime_error& e) {
      // Has to be an ASSERT: a null prefix would otherwise reach rfind on the next line.
      ASSERT_NE(c.error, nullptr) << c.text << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
  const auto restore =
      read_json_text<RestoreConfig>(R"({"connectionId":"c","inputPath":"/a","mysql":{},"postgres":{}})");
  EXPECT_TRUE(restore.mysql->disable_fk_checks);
  // Keys left out of a record take the record's defaults, not the engine's defaults for no record.
  EXPECT_FALSE(restore.postgres->single_transaction);
  EXPECT_TRUE(kPgRestoreDefaults.single_transaction);
  const auto dump = read_json_text<BackupConfig>(R"({"connectionId":"c","outputPath":"/a","mysql":{}})");
  EXPECT_TRUE(dump.mysql->single_transaction);
  EXPECT_FALSE(dump.mysql->include_routines);
  EXPECT_FALSE(dump.mysql->include_triggers);
  const auto backup =
      read_json_text<BackupConfig>(R"({"connectionId":"c","outputPath":"/a","scope":{"schema_only":null}})");
  EXPECT_EQ(backup.scope, BackupScope::SchemaOnly);
  EXPECT_FALSE(backup.server_major);
}

TEST(BackupRequests, ResultAndProgressLeaveAbsentMembersOut) {
  EXPECT_EQ(backup_result_to_json(BackupResult{}).dump(),
            R"({"success":true,"cancelled":false,"durationMs":0})");
  BackupProgress progress;
  // JSON has no NaN, so a percent that is set but not a number is written as null, whereas unset
  // members are left out.
  progress.percent = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(backup_progress_to_json(progress).dump(), R"({"percent":null,"elapsedMs":0,"status":"running"})");
}

}  // namespace
}  // namespace quillmere
