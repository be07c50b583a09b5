/*
 * Runs backups and restores of SQLite files by sending requests to a live session and checking the
 * replies, the files on disk and the recorded history. A test registers a file under the temporary
 * directory as a connection, and the returned id is used in later requests. SQL needs a
 * connections_connect first, while restores here start on a target that has not been connected
 * yet. Most tests close with finish(), which must return 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// The backup and restore commands of the program itself over JSON lines, on the SQLite engine.
class SqliteBackupOverTransport : public ::testing::Test {
 protected:
  // Registers the file and returns the new connection's id. A refused request has no "ok", so at()
  // throws and the test ends there instead of going on with a bad id.
  std::string create(const fs::path& file) {
    const Json form = {{"name", file.filename().string()},
                       {"type", "sqlite"},
                       {"config", {{"type", "sqlite"}, {"filePath", file.string()}}}};
    return session_.request("connections_create", {{"data", form}}).at("ok").value("id", "");
  }
  // Returns the whole reply unchecked, and does not connect: the caller must have sent
  // connections_connect for this id.
  Json execute(const std::string& id, const std::string& sql) {
    return session_.request("db_queries_execute", {{"connectionId", id}, {"query", sql}});
  }

  // Declared before session_, so it is destroyed after it: the directory outlives the session that
  // works in it.
  testing::TempDir dir_;
  testing::QuillmereSession session_;
};

TEST_F(SqliteBackupOverTransport, BackupIsOwnerOnlyRecordedAndRestores) {
  const std::string source = create(dir_.path() / "source.db");
  session_.request("connections_connect", {{"id", source}});
  execute(source, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('a'), ('b')");

  // The test never makes "nested", so the backup has to create the parent folder itself.
  const fs::path output = dir_.path() / "nested" / "copy.db";
  const Json reply = session_.request(
      "backups_start", {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const Json& result = reply.at("ok");
  EXPECT_EQ(result.at("success"), true);
  EXPECT_EQ(result.at("outputPath"), output.string());
  EXPECT_EQ(result.at("fileSize"), fs::file_size(output));
  struct stat info {};
  ASSERT_EQ(::stat(output.c_str(), &info), 0);
  // The mask drops the file type bits and keeps all nine permission bits: 0600 is read and write
  // for the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Every progress event overwrites the flag, so only the last one counts: 100 with "success"
  // followed by any other state would leave it false.
  bool ended_at_100 = false;
  for (const Json& event : session_.events()) {
    if (event.value("event", "") == "backup://progress") {
      ended_at_100 =
          event.at("payload").at("percent") == 100 && event.at("payload").at("status") == "success";
    }
  }
  EXPECT_TRUE(ended_at_100);

  const std::string target = create(dir_.path() / "target.db");
  const Json restored = session_.request(
      "restores_start", {{"config", {{"connectionId", target}, {"inputPath", output.string()}}}});
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  EXPECT_EQ(restored.at("ok").at("success"), true);
  session_.request("connections_connect", {{"id", target}});
  const Json rows = execute(target, "SELECT v FROM t ORDER BY id");
  // The quotes are part of the search, since a bare a could match a key name in the reply.
  EXPECT_NE(rows.dump().find("\"a\""), std::string::npos) << rows.dump();
  EXPECT_NE(rows.dump().find("\"b\""), std::string::npos) << rows.dump();

  // No connectionId is given, so the runs of both connections are listed, newest first: the
  // restore at 0, the backup at 1.
  const Json history = session_.request("backups_history_list", Json::object()).at("ok");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.at(1).at("operation"), "backup");
  EXPECT_EQ(history.at(1).at("status"), "success");
  EXPECT_EQ(history.at(1).at("databaseType"), "sqlite");
  // A successful run can carry text in errorMessage, so a filled field does not by itself mean
  // failure.
  EXPECT_NE(history.at(1).at("errorMessage").get<std::string>().find("plaintext"), std::string::npos);
  EXPECT_EQ(history.at(0).at("operation"), "restore");
  EXPECT_EQ(session_.finish(), 0);
}

// A restore file may change only the database it restores into: ATTACH (which would create any
// file), VACUUM INTO and DETACH are refused, naming the line, and create nothing.
TEST_F(SqliteBackupOverTransport, ARestoreFileCannotWriteOtherFiles) {
  const std::string target = create(dir_.path() / "target.db");
  const fs::path elsewhere = dir_.path() / "elsewhere.db";
  struct Case {
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {"CREATE TABLE a (x);\n\nATTACH DATABASE '" + elsewhere.string() + "' AS x;\nCREATE TABLE x.t (a);\n",
       "line 3: ATTACH is not allowed"},
      {"-- a comment\n/* more */ VACUUM INTO '" + elsewhere.string() + "';\n",
       "line 2: VACUUM INTO is not allowed"},
      {"SELECT 1;\nDETACH DATABASE main;\n", "line 2: DETACH is not allowed"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path input = dir_.path() / ("attack" + std::to_string(index++) + ".sql");
    std::ofstream(input) << c.text;
    const Json reply = session_.request("restores_start", {{"config",
                                                            {{"connectionId", target},
                                                             {"inputPath", input.string()},
                                                             {"sqlite", {{"replaceDatabase", false}}}}}});
    ASSERT_TRUE(reply.contains("err")) << reply.dump();
    EXPECT_EQ(reply.at("err").value("code", ""), "BACKUP_002");
    // The message is compared whole, so it must begin with the path of the input file.
    EXPECT_EQ(reply.at("err").value("message", ""),
              input.string() + ", " + c.refusal +
                  " in a restore; the file may change only the database it restores into");
    EXPECT_FALSE(fs::exists(elsewhere));
  }
  // A plain SQL file restores as before.
  const fs::path good = dir_.path() / "good.sql";
  // The semicolon inside the literal must not end the statement: a split at every semicolon would
  // cut this INSERT in two.
  std::ofstream(good) << "CREATE TABLE kept (v TEXT);\nINSERT INTO kept VALUES ('semi;colon');\n";
  const Json restored = session_.request(
      "restores_start",
      {{"config",
        {{"connectionId", target}, {"inputPath", good.string()}, {"sqlite", {{"replaceDatabase", false}}}}}});
  ASSERT_TRUE(restored.contains("ok")) << restored.dump();
  session_.request("connections_connect", {{"id", target}});
  EXPECT_NE(execute(target, "SELECT v FROM kept").dump().find("semi;colon"), std::string::npos);
  EXPECT_EQ(session_.finish(), 0);
}

// A cancel sent right after the start, before the job has read its request, still stops it. Both
// lines go in one write, so the cancel is read before the job can have ended; the database is large
// enough that a job that has begun copying is still copying when the cancel is read.
TEST_F(SqliteBackupOverTransport, ACancelRightAfterTheStartIsNotLost) {
  const std::string source = create(dir_.path() / "source.db");
  session_.request("connections_connect", {{"id", source}});
  // The recursion yields x from 1 to 64, one row of 1048576 zero bytes each, so the table holds 64
  // MiB.
  execute(
      source,
      "CREATE TABLE t (v BLOB); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 64) "
      "INSERT INTO t SELECT zeroblob(1048576) FROM c");
  const fs::path output = dir_.path() / "early.db";
  // The lines are written by hand, so their ids are too; reply() uses them to tell the two answers
  // apart.
  const int start = 9001;
  const int cancel = 9002;
  const Json start_line = {
      {"id", start},
      {"cmd", "backups_start"},
      {"args", {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}}}};
  const Json cancel_line = {{"id", cancel}, {"cmd", "backups_cancel"}, {"args", Json::object()}};
  ASSERT_TRUE(session_.send_line(start_line.dump() + "\n" + cancel_line.dump() + "\n"));
  const Json reply = session_.reply(start);
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // A cancelled job answers under "ok" with success false, not under "err".
  EXPECT_EQ(reply.at("ok").at("cancelled"), true);
  EXPECT_EQ(reply.at("ok").at("success"), false);
  EXPECT_TRUE(session_.reply(cancel).contains("ok"));
  EXPECT_FALSE(fs::exists(output));
  const Json history = session_.request("backups_history_list", Json::object()).at("ok");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.at(0).at("status"), "cancelled");
  // The next job is not reached by that cancel.
  const Json next = session_.request(
      "backups_start", {{"config", {{"connectionId", source}, {"outputPath", output.string()}}}});
  // The source and output path are those of the cancelled run, so nothing it left behind may block
  // a new one.
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  EXPECT_EQ(next.at("ok").at("success"), true);
  EXPECT_EQ(session_.finish(), 0);
}

// Arguments are checked for missing and out-of-range values: a config without connectionId must be
// refused by the field's name, and a negative history limit must give an error too.
TEST_F(SqliteBackupOverTransport, ConfigThatDoesNotDecodeIsAnArgumentError) {
  const Json reply = session_.request("backups_start", {{"config", {{"outputPath", "/tmp/x"}}}});
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  EXPECT_NE(reply.at("err").dump().find("missing field `connectionId`"), std::string::npos) << reply.dump();
  const Json limit = session_.request("backups_history_list", {{"limit", -1}});
  EXPECT_TRUE(limit.contains("err")) << limit.dump();
}

}  // namespace
}  // namespace quillmere
