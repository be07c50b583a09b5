#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// An Oracle connection whose client folder holds a file by the library's name that is no
// library: the program's real client adapter fails to load it.
Json oracle_config(const std::string& client_dir) {
  return {{"type", "oracle"},
          {"host", "127.0.0.1"},
          {"port", 1521},
          {"database", "FREEPDB1"},
          {"auth", {{"type", "password"}, {"username", "scott"}, {"password", "tiger"}}},
          {"options", {{"oracleInstantClientDir", client_dir}, {"oracleInstantClientMajor", 23}}}};
}

void expect_load_failure(const Json& reply, const std::string& folder) {
  ASSERT_TRUE(reply.contains("err")) << reply.dump();
  const Json& err = reply["err"];
  EXPECT_EQ(err.value("code", ""), "CONN_001") << reply.dump();
  const std::string message = err.value("message", "");
#if __has_include(<dpi.h>)
  EXPECT_NE(message.find("DPI-1047"), std::string::npos) << message;
#else
  EXPECT_NE(message.find("built without ODPI-C"), std::string::npos) << message;
#endif
  EXPECT_NE(message.find(folder), std::string::npos) << message;
  EXPECT_EQ(message.find("tiger"), std::string::npos) << message;
}

TEST(OracleApp, ConnectingWithoutAWorkingClientAnswersTheLoadFailureAndTheProgramStaysResponsive) {
  TempDir client;
  client.write_file("oracle-instantclient-23/libclntsh.so", "not a library");
  const std::string folder = fs::canonical(client.path() / "oracle-instantclient-23").string();
  QuillmereSession session;

  const Json request = {{"name", "ora"}, {"type", "oracle"}, {"config", oracle_config(folder)}};
  expect_load_failure(session.request("connections_test", {{"request", request}}), folder);

  const Json created = session.request("connections_create", {{"data", request}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"].value("id", "");
  // Several at once, then again: every attempt gets the same answer.
  std::vector<int> sent;
  for (int n = 0; n < 4; ++n) sent.push_back(session.send("connections_connect", {{"id", id}}));
  for (int n : sent) expect_load_failure(session.reply(n), folder);
  expect_load_failure(session.request("connections_test", {{"request", request}}), folder);

  const Json status = session.request("driver_status", {{"databaseType", "oracle"}, {"variant", 7}});
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  const Json download = session.request("download_driver", {{"databaseType", "oracle"}, {"variant", 7}});
  ASSERT_TRUE(download.contains("err")) << download.dump();
  EXPECT_EQ(download["err"].value("message", ""), "oracle does not support runtime driver version 7");

  const Json listed = session.request("connections_list", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(session.finish(), 0);
}

// The backup commands answer for Oracle connections with the Oracle engine: its capabilities, its
// support, a backup that cannot open its connection and leaves no file, and a restore of a cut
// dump refused before any connection is tried.
TEST(OracleApp, BackupCommandsAnswerForOracleConnections) {
  TempDir client;
  client.write_file("oracle-instantclient-23/libclntsh.so", "not a library");
  const std::string folder = fs::canonical(client.path() / "oracle-instantclient-23").string();
  QuillmereSession session;
  const Json created =
      session.request("connections_create",
                      {{"data", {{"name", "ora"}, {"type", "oracle"}, {"config", oracle_config(folder)}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"].value("id", "");

  const fs::path output = client.path() / "ora.sql";
  const fs::path cut = client.path() / "cut.sql";
  std::ofstream(cut) << "-- a dump\n--@@ORA-STMT bytes=40\nCREATE TABLE";
  // Sent together: the listing and the support answer while the backup runs.
  const int backup = session.send(
      "backups_start",
      {{"config", {{"connectionId", id}, {"outputPath", output.string()}, {"oracle", {{"schema", "HR"}}}}}});
  const int capabilities = session.send("backup_capabilities_list", Json::object());
  const int support = session.send("backup_support", {{"connectionId", id}});

  const Json listed = session.reply(capabilities);
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  const Json& oracle = listed["ok"].back();
  EXPECT_EQ(oracle.value("databaseType", ""), "oracle");
  EXPECT_EQ(
      oracle.at("capabilities").dump(),
      R"({"requiresCliTools":false,"supportsParallel":false,"supportsSchemaOnly":true,"supportsDataOnly":true,"supportsDatabaseListing":false,"supportedFormats":["sql"]})");
  EXPECT_EQ(session.reply(support).at("ok").dump(), R"({"supported":true,"reason":null})");

  const Json failed = session.reply(backup);
  ASSERT_TRUE(failed.contains("err")) << failed.dump();
  EXPECT_EQ(failed["err"].value("code", ""), "BACKUP_001") << failed.dump();
  const std::string message = failed["err"].value("message", "");
  EXPECT_EQ(message.rfind("Failed to open Oracle connection: [CONN_001] ", 0), 0u) << message;
  EXPECT_EQ(message.find("tiger"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(output));
  for (const auto& entry : fs::directory_iterator(client.path())) {
    EXPECT_EQ(entry.path().filename().string().find("quillmere.tmp"), std::string::npos) << entry.path();
  }

  const Json restored =
      session.request("restores_start", {{"config", {{"connectionId", id}, {"inputPath", cut.string()}}}});
  ASSERT_TRUE(restored.contains("err")) << restored.dump();
  EXPECT_EQ(restored["err"].value("code", ""), "BACKUP_002");
  EXPECT_EQ(restored["err"].value("message", ""), "Malformed dump: dump: truncated statement body");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
