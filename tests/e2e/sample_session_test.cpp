#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process_runner.h"
#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// The first session of the README, request by request through the real executable's JSON lines:
// the sample database, a connection on it, a query, then a page of rows and a table structure.
TEST(SampleSession, BrowsesTheSampleDatabase) {
  QuillmereSession session;
  const Json path = session.request("connections_ensure_sample_db", Json::object());
  ASSERT_TRUE(path.contains("ok")) << path.dump();
  const Json created =
      session.request("connections_create", {{"data",
                                              {{"name", "Sample"},
                                               {"type", "sqlite"},
                                               {"config", {{"type", "sqlite"}, {"filePath", path["ok"]}}}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string id = created["ok"]["id"];
  ASSERT_EQ(session.request("connections_connect", {{"id", id}}).value("ok", Json("missing")), nullptr);

  const Json query = session.request(
      "db_queries_execute",
      {{"connectionId", id}, {"query", "SELECT city, COUNT(*) AS n FROM customers GROUP BY city"}});
  ASSERT_TRUE(query.contains("ok")) << query.dump();
  EXPECT_FALSE(query["ok"]["rows"].empty());

  const Json page = session.request("rows_list", {{"connectionId", id},
                                                  {"databaseName", ""},
                                                  {"table", "customers"},
                                                  {"page", 2},
                                                  {"pageSize", 5},
                                                  {"sorts", Json::parse(R"([["id", "asc"]])")}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  ASSERT_EQ(page["ok"]["rows"].size(), 5u);
  EXPECT_EQ(page["ok"]["columns"][0]["name"], "id");
  EXPECT_EQ(page["ok"]["columns"][0]["primaryKey"], true);
  EXPECT_EQ(page["ok"]["rows"][0][0], 6);

  const Json structure = session.request(
      "structures_get_table", {{"connectionId", id}, {"databaseName", "main"}, {"table", "customers"}});
  ASSERT_TRUE(structure.contains("ok")) << structure.dump();
  EXPECT_EQ(structure["ok"]["type"], "Relational");
  EXPECT_EQ(structure["ok"]["data"]["columns"][3]["name"], "email");

  // Every statement and metadata read was reported to the execution log. A page's entry is sent
  // after its answer, so it may come after the next request's: the entries are read once the
  // program has ended, and the page's is looked for among them.
  EXPECT_EQ(session.finish(), 0);
  std::vector<std::string> logged;
  for (const Json& event : session.events()) {
    if (event["event"] == "execution-log") logged.push_back(event["payload"]["statement"]);
  }
  ASSERT_EQ(logged.size(), 3u);
  const auto pages = std::count_if(logged.begin(), logged.end(), [](const std::string& statement) {
    return statement.rfind("SELECT * FROM \"customers\" ORDER BY \"id\" ASC LIMIT 5 OFFSET 5", 0) == 0;
  });
  EXPECT_EQ(pages, 1) << logged[0] << "\n" << logged[1] << "\n" << logged[2];
}

// The session printed in README.md under "Running" runs as printed and answers what it says.
TEST(SampleSession, ReadmeSessionIsTrue) {
  std::ifstream readme(std::string(QM_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string content = text.str();
  const std::string begin = "```sh\n# A first session";
  const std::size_t start = content.find(begin);
  ASSERT_NE(start, std::string::npos) << "README.md has no first session";
  const std::size_t body = start + std::string("```sh\n").size();
  const std::string script = content.substr(body, content.find("\n```", body) - body);

  TempDir dir;
  const auto path = dir.write_file("session.sh", script);
  const std::string command = "cd " + std::string(QM_SOURCE_DIR) + " && HOME=" + dir.path().string() +
                              " XDG_DATA_HOME=" + dir.path().string() + " QM_BUILD_DIR=" + QM_BINARY_DIR +
                              " bash " + path.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(pclose(pipe), 0) << output;
  for (const char* expected : {"← {\"id\":1,\"ok\":", "← {\"id\":5,\"ok\":{\"contractVersion\"",
                               "← {\"id\":6,\"ok\":{\"type\":\"Relational\""}) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
  }
  EXPECT_EQ(output.find("\"err\""), std::string::npos) << output;
}

}  // namespace
}  // namespace quillmere::testing
