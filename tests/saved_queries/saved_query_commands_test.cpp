#include <gtest/gtest.h>

#include <thread>

#include "saved_queries/app_session.h"

namespace quillmere::testing {
namespace {

class SavedQueryCommands : public AppSession {
 protected:
  Json create(const Json& data) { return ok("queries_create", {{"data", data}}); }
  std::string create_id(const std::string& name, const Json& extra = Json::object()) {
    Json data = {{"name", name}, {"query", "SELECT 1"}};
    data.update(extra);
    return create(data)["id"];
  }
  // A row written by hand, for the forms the commands never write.
  void add_row(const std::string& id, const std::string& columns, const std::string& values) {
    sql("INSERT INTO saved_queries (id, name, query, tags, created_at, updated_at" + columns + ") VALUES ('" +
        id + "', 'n', 'q', '[]', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00'" + values + ")");
  }
};

TEST_F(SavedQueryCommands, StoredRowsReadLeniently) {
  add_row("tags", "", "");
  sql("UPDATE saved_queries SET tags = '[\"a\",1,\"b\",null]', query_language = 'SQL', "
      "created_at = '2024-01-02T03:04:05.5+02:00', database = 'shop'");
  add_row("lang", ", query_language, description", ", 'graphql', ''");
  add_row("mongo", ", query_language, tags", ", 'MongoDB', 'not json'");
  const Json tags = ok("queries_get", {{"id", "tags"}});
  EXPECT_EQ(tags.dump(),
            R"({"id":"tags","name":"n","query":"q","queryLanguage":"sql","tags":["a","b"],)"
            R"("createdAt":"2024-01-02T01:04:05.500+00:00","updatedAt":"2024-01-01T00:00:00+00:00"})");
  const Json lang = ok("queries_get", {{"id", "lang"}});
  EXPECT_EQ(lang["queryLanguage"], "sql");
  EXPECT_EQ(lang["description"], "");
  EXPECT_EQ(ok("queries_get", {{"id", "mongo"}})["queryLanguage"], "mongodb");
  EXPECT_EQ(ok("queries_get", {{"id", "mongo"}})["tags"], Json::array());
  EXPECT_EQ(ok("queries_get", {{"id", "none"}}), nullptr);
}

TEST_F(SavedQueryCommands, OneUnreadableRowFailsTheListing) {
  add_row("good", "", "");
  add_row("wide", ", position", ", 2147483648");
  EXPECT_EQ(err("queries_list")["code"], "SYS_004");
  sql("UPDATE saved_queries SET position = 2147483647 WHERE id = 'wide'; UPDATE saved_queries SET tags = "
      "NULL "
      "WHERE id = 'good'");
  EXPECT_EQ(err("queries_list")["code"], "SYS_004");
  EXPECT_EQ(err("queries_get", {{"id", "good"}})["code"], "SYS_004");
  EXPECT_EQ(ok("queries_get", {{"id", "wide"}})["position"], 2147483647);
  // A name in bytes that are not UTF-8 could not be shown and saved back unchanged.
  sql("UPDATE saved_queries SET name = CAST(X'61FF' AS TEXT) WHERE id = 'wide'");
  EXPECT_EQ(err("queries_get", {{"id", "wide"}})["code"], "SYS_004");
}

TEST_F(SavedQueryCommands, ListingsMakeTheDefaultFolderAndTreesFilterFoldersOnly) {
  EXPECT_EQ(ok("queries_list"), Json::array());
  const Json tree = ok("queries_get_tree");
  ASSERT_EQ(tree["folders"].size(), 1u) << tree.dump();
  EXPECT_EQ(tree["folders"][0]["id"], "default-uncategorized");
  EXPECT_EQ(tree["folders"][0]["name"], "Uncategorized");
  EXPECT_EQ(tree["folders"][0]["expanded"], true);
  EXPECT_EQ(tree["queries"], Json::array());

  add_connection("A");
  add_connection("B");
  const Json a = ok("queries_folders_create", {{"data", {{"name", "of A"}, {"connectionId", "A"}}}});
  const Json b = ok("queries_folders_create", {{"data", {{"name", "of B"}, {"connectionId", "B"}}}});
  create_id("in B", {{"folderId", b["id"]}});
  create_id("filed by default");
  const Json of_a = ok("queries_get_tree", {{"connectionId", "A"}});
  std::vector<std::string> folders;
  for (const Json& folder : of_a["folders"]) folders.push_back(folder["name"]);
  EXPECT_EQ(folders, (std::vector<std::string>{"of A", "Uncategorized"}));  // no position first
  EXPECT_EQ(of_a["queries"].size(), 2u);
  EXPECT_EQ(ok("queries_list_by_connection", {{"connectionId", "nowhere"}}).size(), 2u);
}

// The first listings of a new database, all at once, store the default folder once.
TEST_F(SavedQueryCommands, SimultaneousFirstListingsStoreOneDefaultFolder) {
  std::vector<int> sent;
  for (const char* command : {"queries_list", "queries_get_tree", "queries_folders_list", "queries_list"}) {
    sent.push_back(session_.send(command, Json::object()));
  }
  for (int request : sent) ASSERT_TRUE(session_.reply(request).contains("ok"));
  EXPECT_EQ(ok("queries_folders_list").size(), 1u);
  // Deleted by hand, it comes back with its first values.
  sql("DELETE FROM query_folders");
  EXPECT_EQ(ok("queries_get_tree")["folders"][0]["description"], "Default folder for uncategorized queries");
}

TEST_F(SavedQueryCommands, FavouritesArePositionsBelowAHundred) {
  for (const auto& [name, position] : std::vector<std::pair<std::string, Json>>{
           {"p99", 99}, {"p0", 0}, {"m3", -3}, {"p100", 100}, {"none", nullptr}}) {
    create_id(name, {{"position", position}});
  }
  std::vector<int> positions;
  for (const Json& query : ok("queries_list_favorites")) positions.push_back(query["position"]);
  EXPECT_EQ(positions, (std::vector<int>{-3, 0, 99}));
  EXPECT_EQ(ok("queries_list_recent", {{"limit", 2}}).size(), 2u);
  EXPECT_EQ(ok("queries_list_recent").size(), 5u);
  EXPECT_TRUE(err("queries_list_recent", {{"limit", -1}}).is_string());
}

TEST_F(SavedQueryCommands, CreateAndUpdateFollowTheirForms) {
  const Json created = create({{"name", " spaced "}, {"query", "SELECT 2"}});
  EXPECT_EQ(created["name"], " spaced ");
  EXPECT_EQ(created["folderId"], "default-uncategorized");
  EXPECT_EQ(created["queryLanguage"], "sql");
  EXPECT_EQ(created["tags"], Json::array());
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);
  EXPECT_FALSE(created.contains("executionCount"));
  const std::string id = created["id"];
  EXPECT_EQ(create({{"name", "m"},
                    {"query", "db.x.find()"},
                    {"queryLanguage", {{"mongodb", nullptr}}}})["queryLanguage"],
            "mongodb");
  EXPECT_TRUE(err("queries_create", {{"data", {{"name", "m"}, {"query", "q"}, {"queryLanguage", nullptr}}}})
                  .is_string());
  EXPECT_TRUE(err("queries_create", {{"data", {{"name", "m"}, {"query", "q"}, {"queryLanguage", "graphql"}}}})
                  .is_string());
  const Json array_form = ok("queries_create", {{"data", {"arr", "SELECT 3", "redis", nullptr, nullptr, 4}}});
  EXPECT_EQ(array_form["queryLanguage"], "redis");
  EXPECT_EQ(array_form["position"], 4);

  const Json blank = err("queries_create", {{"data", {{"name", " \t\n"}, {"query", "q"}}}});
  EXPECT_EQ(blank["code"], "VALID_004");
  EXPECT_EQ(blank["message"], "Query name cannot be empty");
  // A folder that does not exist is named as such, before anything is written, by every command
  // that files a query or folder into one.
  const Json missing =
      err("queries_create", {{"data", {{"name", "x"}, {"query", "q"}, {"folderId", "nowhere"}}}});
  EXPECT_EQ(missing["code"], "QUERY_008");
  EXPECT_EQ(missing["message"], "Folder nowhere not found");
  EXPECT_EQ(err("queries_move", {{"queryId", id}, {"targetFolderId", "nowhere"}})["code"], "QUERY_008");
  EXPECT_EQ(err("queries_duplicate", {{"id", id}, {"targetFolderId", "nowhere"}})["code"], "QUERY_008");
  EXPECT_EQ(ok("queries_get", {{"id", id}})["folderId"], created["folderId"]);

  const Json updated =
      ok("queries_update", {{"id", id}, {"data", {{"tags", {"t"}}, {"queryLanguage", nullptr}}}});
  EXPECT_EQ(updated["tags"], Json::array({"t"}));
  EXPECT_EQ(updated["name"], " spaced ");
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);
  EXPECT_EQ(err("queries_update", {{"id", id}, {"data", {{"name", ""}}}})["code"], "VALID_004");
  const Json unknown = err("queries_update", {{"id", "ghost"}, {"data", {{"name", ""}}}});
  EXPECT_EQ(unknown["code"], "QUERY_007");
  EXPECT_EQ(unknown["message"], "Query ghost not found");
}

TEST_F(SavedQueryCommands, ConcurrentUpdatesOfDifferentFieldsAllSurvive) {
  const std::string id = create_id("start");
  for (int round = 0; round < 10; ++round) {
    const std::string tag = std::to_string(round);
    const std::vector<Json> changes = {{{"name", "n" + tag}},
                                       {{"query", "q" + tag}},
                                       {{"description", "d" + tag}},
                                       {{"position", round}},
                                       {{"tags", {tag}}}};
    std::vector<int> sent;
    for (const Json& change : changes)
      sent.push_back(session_.send("queries_update", {{"id", id}, {"data", change}}));
    for (int request : sent) ASSERT_TRUE(session_.reply(request).contains("ok"));
    const Json stored = ok("queries_get", {{"id", id}});
    EXPECT_EQ(stored["name"], "n" + tag);
    EXPECT_EQ(stored["query"], "q" + tag);
    EXPECT_EQ(stored["description"], "d" + tag);
    EXPECT_EQ(stored["position"], round);
    EXPECT_EQ(stored["tags"], Json::array({tag}));
  }
}

TEST_F(SavedQueryCommands, OrganisationCommands) {
  const std::string plain = create_id("X");
  const std::string wide = create_id("W", {{"position", 150}});
  ok("queries_toggle_favorite", {{"id", plain}});
  EXPECT_EQ(ok("queries_get", {{"id", plain}})["position"], 1);
  ok("queries_toggle_favorite", {{"id", plain}});
  EXPECT_FALSE(ok("queries_get", {{"id", plain}}).contains("position"));
  ok("queries_toggle_favorite", {{"id", wide}});
  EXPECT_FALSE(ok("queries_get", {{"id", wide}}).contains("position"));
  EXPECT_EQ(ok("queries_toggle_favorite", {{"id", "ghost"}}), nullptr);

  const Json copy = ok("queries_duplicate", {{"id", plain}});
  EXPECT_EQ(copy["name"], "X (Copy)");
  EXPECT_EQ(ok("queries_duplicate", {{"id", copy["id"]}})["name"], "X (Copy) (Copy)");
  EXPECT_EQ(ok("queries_duplicate", {{"id", plain}, {"newName", ""}})["name"], "");
  EXPECT_EQ(err("queries_duplicate", {{"id", "ghost"}})["code"], "RES_001");
  const std::size_t before = ok("queries_list").size();
  const Json lost = err("queries_duplicate", {{"id", plain}, {"targetFolderId", "nowhere"}});
  EXPECT_EQ(lost["code"], "QUERY_008");
  EXPECT_EQ(lost["message"], "Folder nowhere not found");
  EXPECT_EQ(ok("queries_list").size(), before);
  const Json folder = ok("queries_folders_create", {{"data", {{"name", "F"}}}});
  EXPECT_EQ(ok("queries_duplicate", {{"id", plain}, {"targetFolderId", folder["id"]}})["folderId"],
            folder["id"]);

  ok("queries_move", {{"queryId", plain}, {"targetFolderId", folder["id"]}});
  EXPECT_EQ(ok("queries_list_by_folder", {{"folderId", folder["id"]}}).size(), 2u);
  ok("queries_move", {{"queryId", plain}});
  EXPECT_FALSE(ok("queries_get", {{"id", plain}}).contains("folderId"));
  EXPECT_EQ(err("queries_move", {{"queryId", plain}, {"targetFolderId", "nowhere"}})["code"], "QUERY_008");

  EXPECT_EQ(ok("queries_search", {{"searchTerm", "x (c"}}).size(), 3u);
  EXPECT_EQ(ok("queries_search", {{"searchTerm", "_"}, {"connectionId", "any"}}).size(),
            ok("queries_list").size());

  EXPECT_EQ(ok("queries_delete", {{"id", plain}}), nullptr);
  const Json again = err("queries_delete", {{"id", plain}});
  EXPECT_EQ(again["code"], "QUERY_007");
  EXPECT_EQ(again["message"], "Query not found");
}

}  // namespace
}  // namespace quillmere::testing
