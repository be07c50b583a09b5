// Export from one installation, import into another with its own master key, and connect with the
// imported password: through the real executable, as a front end drives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

TEST(TransferRoundTrip, AnImportedPostgresConnectionConnectsWithItsPassword) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  static const std::regex form(R"(postgres(?:ql)?://([^:@/]+):([^@/]*)@([^:/]+):(\d+)/([^?]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, form)) << url;
  const Json config = {{"type", "postgresql"},
                       {"host", m[3].str()},
                       {"port", std::stoi(m[4].str())},
                       {"database", m[5].str()},
                       {"auth", {{"type", "password"}, {"username", m[1].str()}, {"password", m[2].str()}}},
                       {"ssl", {{"mode", "require"}}}};

  std::string envelope;
  {
    QuillmereSession source;
    const Json created = source.request(
        "connections_create", {{"data", {{"name", "Local PG"}, {"type", "postgresql"}, {"config", config}}}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const Json exported =
        source.request("connections_export", {{"password", "transfer pw"}, {"scope", {{"type", "all"}}}});
    ASSERT_TRUE(exported.contains("ok")) << exported.dump();
    envelope = exported["ok"].get<std::string>();
    EXPECT_EQ(envelope.find(m[2].str()), std::string::npos);
    EXPECT_EQ(source.finish(), 0);
  }

  QuillmereSession target;
  const Json wrong = target.request(
      "connections_import", {{"envelopeJson", envelope}, {"password", "transfer"}, {"strategy", "skip"}});
  EXPECT_EQ(wrong["err"]["code"], "ENC_002") << wrong.dump();
  const Json imported = target.request(
      "connections_import", {{"envelopeJson", envelope}, {"password", "transfer pw"}, {"strategy", "skip"}});
  ASSERT_TRUE(imported.contains("ok")) << imported.dump();
  EXPECT_EQ(imported["ok"]["connectionsImported"], 1);
  const Json listed = target.request("connections_list", Json::object());
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["config"]["auth"].value("password", ""), "");  // redacted in the view
  const std::string id = listed["ok"][0]["id"];
  const Json connected = target.request("connections_connect", {{"id", id}});
  EXPECT_EQ(connected.value("ok", Json("failed")), nullptr) << connected.dump();
  const Json query =
      target.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1 AS one"}});
  ASSERT_TRUE(query.contains("ok")) << query.dump();
  EXPECT_EQ(query["ok"]["rows"][0][0], 1);
  EXPECT_EQ(target.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
