// Export from one installation, import into another with its own master key, and connect with the
// imported password: through the real executable, as a front end drives it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/pg_connection_config.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

TEST(TransferRoundTrip, AnImportedPostgresConnectionConnectsWithItsPassword) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  const std::optional<Json> parsed = pg_connection_config(url);
  ASSERT_TRUE(parsed) << url;
  const Json& config = *parsed;

  // Declared outside the block because the envelope is the one thing that passes from the first
  // session to the second, which starts after the source has ended.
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
    // Needs a test server URL with a password: an empty text would be found at position 0 and fail
    // the check.
    EXPECT_EQ(envelope.find(config["auth"]["password"].get<std::string>()), std::string::npos);
    EXPECT_EQ(source.finish(), 0);
  }

  QuillmereSession target;
  // The wrong password is a prefix of the right one. It is tried first, so the single connection
  // listed later also shows that the failed attempt left nothing behind.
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
  // Success is a null under "ok". The default "failed" takes its place when the key is missing, so
  // an error answer cannot be mistaken for that null.
  EXPECT_EQ(connected.value("ok", Json("failed")), nullptr) << connected.dump();
  // The listing hides the password, so connecting and running a query is what proves that it
  // arrived intact and can be opened with the target's key.
  const Json query =
      target.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 1 AS one"}});
  ASSERT_TRUE(query.contains("ok")) << query.dump();
  EXPECT_EQ(query["ok"]["rows"][0][0], 1);
  EXPECT_EQ(target.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
