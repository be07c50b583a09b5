#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "mongodb/mongo_fixture.h"
#include "providers/database/mongodb/provider/mongo_wire_check.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// A reply that lies about its lengths or holds an unknown type is refused before the driver reads
// it: the read fails with an error naming the fault, the process lives on, and the next command
// gets a fresh connection.
TEST(MongoHostileReplies, AMalformedReplyIsRefusedNamingItsFaultAndTheConnectionRecovers) {
  QM_REQUIRE_MONGO_PEER();
  struct Case {
    const char* mode;
    const char* fault;
  };
  const Case cases[] = {
      {"overlong-body", "its body: the document claims"},
      {"nested-overlong", "its body: the document of field 'inner' claims"},
      {"unknown-type", "its body: field 'weird' has the unknown BSON type 0x42"},
  };
  for (const Case& c : cases) {
    MongoPeer peer(MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = c.mode});
    auto provider = connect_mongo(peer.url("shop"));
    for (const char* read : {"db.c.find()", "db.c.find({n: 1})"}) {
      try {
        provider->execute_read(read, {});
        ADD_FAILURE() << c.mode << ": the read succeeded";
      } catch (const AppError& error) {
        EXPECT_EQ(error.code(), "QUERY_001") << c.mode;
        EXPECT_TRUE(error.message().starts_with("The MongoDB server sent a malformed reply ("))
            << error.message();
        EXPECT_NE(error.message().find(c.fault), std::string::npos) << error.message();
      }
    }
    // The streamed read meets the same refusal.
    EXPECT_THROW(provider->execute_read_streaming(
                     "db.c.find()", {}, 10, [](QueryResult) {}, std::nullopt),
                 AppError);
    EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3) << c.mode;
  }
}

// A reply's values are written as JSON however deep the wire check lets them nest: the deepest
// admitted document reads as JSON text of every level, and one level more refuses the reply with
// an error that names the depth, never a marker that no JSON reader parses.
TEST(MongoHostileReplies, ADocumentIsShownAsJsonToTheDeepestAdmittedLevelAndRefusedBelowIt) {
  QM_REQUIRE_MONGO_PEER();
  // The reply's body, its cursor, its first batch and the document itself are four levels.
  const std::size_t admitted = kMongoMaxReplyDepth - 4;
  {
    MongoPeer peer(MongoPeer::Options{.hostile = "depth-" + std::to_string(admitted)});
    auto provider = connect_mongo(peer.url("shop"));
    const QueryResult result = provider->execute_read("db.c.find()", {});
    std::string text = "[";
    result.rows.append_json_text(text);
    text += "]";
    const Json rows = Json::parse(text, nullptr, false);
    ASSERT_FALSE(rows.is_discarded()) << text.substr(0, 400);
    ASSERT_EQ(rows.size(), 1u);
    const Json* level = nullptr;
    for (std::size_t c = 0; c < result.columns.size(); ++c)
      if (result.columns[c].name == "a") level = &rows[0][c];
    ASSERT_NE(level, nullptr);
    std::size_t depth = 1;
    for (; level->contains("a"); level = &(*level)["a"]) ++depth;
    EXPECT_EQ(depth, admitted);
    EXPECT_EQ(*level, Json::object());
  }
  MongoPeer peer(
      MongoPeer::Options{.seeds = {"shop.c:3"}, .hostile = "depth-" + std::to_string(admitted + 1)});
  auto provider = connect_mongo(peer.url("shop"));
  expect_app_error([&] { provider->execute_read("db.c.find()", {}); }, AppErrorKind::QUERY_001,
                   "The MongoDB server sent a malformed reply (its body: the document of field 'a' nests "
                   "deeper than 200 levels, more than can be shown); the connection to it was closed");
  EXPECT_EQ(provider->execute_read("db.c.countDocuments({})", {}).rows.cell_json(0, 0), 3);
}

TEST(MongoHostileReplies, AReplyWithoutOkIsNoSuccess) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.hostile = "no-ok"});
  auto provider = connect_mongo(peer.url("shop"));
  const std::string message =
      "MongoDB command error: the server's reply has no \"ok\" field, so it is not known whether the command "
      "ran";
  expect_app_error([&] { provider->execute_write("db.c.insertOne({a: 1})", {}); }, AppErrorKind::QUERY_001,
                   message);
  expect_app_error([&] { provider->execute_read("db.c.find()", {}); }, AppErrorKind::QUERY_001, message);
}

TEST(MongoHostileReplies, AnEmptyBatchWithALiveCursorEndsTheReadAndKillsTheCursor) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.hostile = "empty-getmore"});
  auto provider = connect_mongo(peer.url("shop"));
  EXPECT_EQ(provider->execute_read("db.c.find()", {}).rows.size(), 2u);
  std::size_t streamed = 0;
  provider->execute_read_streaming(
      "db.c.find()", {}, 10, [&](QueryResult chunk) { streamed += chunk.rows.size(); }, std::nullopt);
  EXPECT_EQ(streamed, 2u);
  const std::vector<Json> killed = peer.commands("killCursors");
  ASSERT_EQ(killed.size(), 2u);
  for (const Json& kill : killed) {
    EXPECT_EQ(kill["cmd"]["killCursors"], "c");
    EXPECT_EQ(kill["cmd"]["cursors"], Json::parse("[77]"));
  }
}

}  // namespace
}  // namespace quillmere::testing
