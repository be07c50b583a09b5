/*
 * Runs provider operations with a database or collection name that holds a NUL, and expects each
 * to fail with a validation error. The peer's command log then proves that none of them sent a
 * command, and a last read shows the seeded documents still there.
 */
#include <gtest/gtest.h>

#include "domain/database/database_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// The driver takes database and collection names as C strings: a NUL would cut "victim\0x" down to
// "victim" and act on that database. Every such name is refused before anything is sent.
TEST(MongoNames, ANameHoldingANulIsRefusedBeforeAnythingIsSent) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{.seeds = {"victim.c:2"}});
  auto provider = connect_mongo(peer.url("shop"));
  // The explicit lengths keep the NUL and the x: built from the bare literal, the string would end
  // at the NUL and be plain "victim", a valid name.
  const std::string database("victim\0x", 8);
  const std::string collection("c\0x", 3);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const char* database_message = "The database name holds a NUL character; use a name without one";
  const char* collection_message = "The collection name holds a NUL character; use a name without one";
  const Case cases[] = {
      {"drop", [&] { provider->drop_database(database); }, database_message},
      {"create", [&] { provider->create_database(database, std::nullopt); }, database_message},
      {"create capped",
       [&] {
         provider->create_database(database, std::map<std::string, std::string>{{"capped", "true"}});
       },
       database_message},
      {"create with a first collection",
       [&] {
         // The database name is valid here, so only the collection name can cause the refusal.
         provider->create_database("fresh",
                                   std::map<std::string, std::string>{{"initial_collection", collection}});
       },
       collection_message},
      {"rename from", [&] { provider->rename_database(database, "other"); }, database_message},
      {"rename to", [&] { provider->rename_database("victim", database); }, database_message},
      {"list", [&] { provider->list_tables(database, false); }, database_message},
      {"info", [&] { provider->get_database_info(database); }, database_message},
      {"count", [&] { provider->estimate_table_row_count(std::nullopt, collection); }, collection_message},
      {"structure", [&] { provider->get_table_structure(std::nullopt, collection); }, collection_message},
      {"query",
       [&] {
         // Either of the two calls may be the one that refuses; the case passes both ways.
         provider->switch_database(database);
         provider->execute_read("db.c.find()", {});
       },
       database_message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_app_error(c.call, AppErrorKind::VALID_001, c.message);
  }
  // Each command found is its own failure with its text, which tells more than a wrong count.
  for (const Json& sent : peer.commands()) ADD_FAILURE() << sent.dump();
  // The last case may have left the bad name as the current database, so a valid one is set before
  // the read.
  provider->switch_database("victim");
  EXPECT_EQ(provider->execute_read("db.c.find()", {}).rows.size(), 2u);
}

}  // namespace
}  // namespace quillmere::testing
