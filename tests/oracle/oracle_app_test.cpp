#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace quillmere::testing
