/*
 * Tests the tag commands from creation to deletion, including the exact shape of their answers and
 * errors. Requests go through the command set, while direct SQL is used to look at stored text, to
 * damage a row or to make writes fail. A fresh database already holds five seeded tags, which many
 * of the expected lists and counts build on. Two tests look past the commands: one at a connection
 * that still lists a deleted tag, the other at creations from several threads.
 */
#include <gtest/gtest.h>

#include <regex>

#include "transfer_fixture.h"

namespace quillmere::testing {
namespace {

class TagsTest : public TransferTest {
 protected:
  Json create_tag(const std::string& label, const std::string& color = "#123456") {
    return ok("connections_tags_create", {{"data", {{"label", label}, {"color", color}}}});
  }
  // Asks the list command anew on each call and keeps its order, so comparing the result checks
  // both the content and the sorting.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& tag : ok("connections_tags_list")) out.push_back(tag["label"]);
    return out;
  }
};

TEST_F(TagsTest, AFreshDatabaseListsTheSeededTagsByLabel) {
  const Json listed = ok("connections_tags_list");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Development", "Local", "Production", "Staging", "Test"}));
  EXPECT_EQ(listed[2]["id"], "tag-production");
  EXPECT_EQ(listed[2]["color"], "#ef4444");
  std::vector<std::string> keys;
  // Collects the keys in the order they are sent, which the comparison then fixes along with their
  // names.
  for (const auto& [key, value] : listed[2].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "color", "createdAt", "updatedAt"}));
  // datetime('now') texts read as UTC and leave as RFC 3339.
  EXPECT_TRUE(std::regex_match(listed[2]["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")))
      << listed[2].dump();
}

TEST_F(TagsTest, LabelsSortByteByByte) {
  create_tag("alpha");
  create_tag("Zulu");
  create_tag("Émile");
  // Upper case comes before lower case in byte order, so "Zulu" precedes "alpha". "Émile" comes
  // last because its first UTF-8 byte is above all ASCII letters.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Development", "Local", "Production", "Staging", "Test",
                                                "Zulu", "alpha", "Émile"}));
}

TEST_F(TagsTest, CreateStoresTheFormAsGivenWithABlankAndAnOffset) {
  const Json created = create_tag("", "not a colour");
  const std::string id = created["id"];
  // The prefix "tag-" takes 4 characters and the generated part 36.
  ASSERT_EQ(id.size(), 4u + 36u);
  EXPECT_EQ(id.rfind("tag-", 0), 0u);
  EXPECT_EQ(created["label"], "");
  EXPECT_EQ(created["color"], "not a colour");
  EXPECT_EQ(created["createdAt"], created["updatedAt"]);

  const std::string stored =
      sqlite3_cli("SELECT created_at || '|' || updated_at FROM connection_tags WHERE id = '" + id + "'");
  // The \1 demands that the second time repeats the first exactly. The fraction is absent or has
  // 3, 6 or 9 digits, and the final newline comes from the command-line tool.
  const std::regex form(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)\|\1\n)");
  EXPECT_TRUE(std::regex_match(stored, form)) << stored;
  // The stored text and the answer are the same instant.
  std::string rfc = stored.substr(0, stored.find('|'));
  // Index 10 is the blank after the ten characters of the date; with a T there, the stored text
  // takes the form of the answer.
  rfc[10] = 'T';
  EXPECT_EQ(created["createdAt"], rfc);
  EXPECT_EQ(ok("connections_tags_get", {{"id", id}}), created);
}

TEST_F(TagsTest, UpdateKeepsCreatedAtAndMovesUpdatedAt) {
  const Json created = create_tag("Old");
  const std::string id = created["id"];
  // Puts measurable time between the two writes, since the check below wants the update to be
  // strictly later.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Json updated =
      ok("connections_tags_update", {{"id", id}, {"data", {{"label", "New"}, {"color", "#000"}}}});
  EXPECT_EQ(updated["label"], "New");
  EXPECT_EQ(updated["color"], "#000");
  EXPECT_EQ(updated["createdAt"], created["createdAt"]);
  // Compares parsed instants and not texts, because the number of fraction digits can differ from
  // one time to the next.
  EXPECT_GT(*parse_utc_datetime(updated["updatedAt"].get<std::string>()),
            *parse_utc_datetime(created["updatedAt"].get<std::string>()));
}

TEST_F(TagsTest, UnknownIds) {
  const Json error =
      failure("connections_tags_update", {{"id", "tag-nope"}, {"data", {{"label", "x"}, {"color", "y"}}}});
  EXPECT_EQ(error["code"], "RES_001");
  EXPECT_EQ(error["message"], "Tag not found after update");
  // Deleting or getting an unknown id answers null, while updating one is an error.
  EXPECT_EQ(ok("connections_tags_delete", {{"id", "tag-nope"}}), nullptr);
  EXPECT_EQ(ok("connections_tags_get", {{"id", "tag-nope"}}), nullptr);
  EXPECT_EQ(labels().size(), 5u);
}

TEST_F(TagsTest, DeletingATagLeavesTheConnectionsThatListIt) {
  const Connection c = service_.create(pg_form("Prod"));
  ConnectionPatchData patch;
  patch.tags = std::vector<std::string>{"tag-production", "tag-local"};
  service_.patch(c.id, patch);
  EXPECT_EQ(ok("connections_tags_delete", {{"id", "tag-production"}}), nullptr);
  EXPECT_EQ(ok("connections_tags_get", {{"id", "tag-production"}}), nullptr);
  // A connection stores tag ids as a plain list that deletion does not touch, so readers of that
  // list must expect ids without a tag.
  EXPECT_EQ(ok("connections_get", {{"id", c.id}})["tags"], Json::parse(R"(["tag-production","tag-local"])"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Development", "Local", "Staging", "Test"}));
}

TEST_F(TagsTest, FormsNeedBothTexts) {
  // A missing text and one of the wrong type fail alike, as a plain string and before anything is
  // stored.
  for (const char* data : {R"({"label":"x"})", R"({"color":"x"})", R"({"label":1,"color":"x"})"}) {
    SCOPED_TRACE(data);
    const Json error = failure("connections_tags_create", {{"data", Json::parse(data)}});
    EXPECT_TRUE(error.is_string()) << error.dump();
  }
  EXPECT_EQ(labels().size(), 5u);
}

TEST_F(TagsTest, AnUnreadableStoredTimeFailsTheReads) {
  sqlite3_cli("UPDATE connection_tags SET created_at = '' WHERE id = 'tag-test'");
  // One unreadable row fails the whole listing, while the last check shows that other tags can
  // still be fetched singly. The message prefix tells the two reads apart.
  const Json listed = failure("connections_tags_list", Json::object());
  EXPECT_EQ(listed["code"], "SYS_003");
  EXPECT_EQ(listed["message"].get<std::string>().rfind("Failed to read tag row: ", 0), 0u) << listed.dump();
  const Json got = failure("connections_tags_get", {{"id", "tag-test"}});
  EXPECT_EQ(got["code"], "SYS_003");
  EXPECT_EQ(got["message"].get<std::string>().rfind("Failed to query tag: ", 0), 0u) << got.dump();
  EXPECT_NE(ok("connections_tags_get", {{"id", "tag-local"}}), nullptr);
}

TEST_F(TagsTest, WriteFailuresAreDatabaseErrorsNamingTheStep) {
  // The triggers abort each kind of write inside the database, so the commands get past their own
  // checks and fail at the statement itself.
  sqlite3_cli(
      "CREATE TRIGGER no_insert BEFORE INSERT ON connection_tags BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER no_update BEFORE UPDATE ON connection_tags BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER no_delete BEFORE DELETE ON connection_tags BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const Json data = {{"label", "x"}, {"color", "y"}};
  // The three commands run while this table is being built, after the triggers are in place; the
  // loop then just compares their answers.
  const std::pair<const char*, Json> cases[] = {
      {"Failed to create tag: refused", failure("connections_tags_create", {{"data", data}})},
      {"Failed to update tag: refused",
       failure("connections_tags_update", {{"id", "tag-local"}, {"data", data}})},
      {"Failed to delete tag: refused", failure("connections_tags_delete", {{"id", "tag-local"}})},
  };
  for (const auto& [message, error] : cases) {
    EXPECT_EQ(error["code"], "SYS_003");
    EXPECT_EQ(error["message"], message);
  }
  EXPECT_EQ(labels(), (std::vector<std::string>{"Development", "Local", "Production", "Staging", "Test"}));
}

TEST_F(TagsTest, ParallelCreatesAllLand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop variable changes; it makes every label
    // distinct, from "T0-0" to "T7-4".
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i) create_tag("T" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  // The five seeded tags plus eight threads with five tags each.
  EXPECT_EQ(labels().size(), 5u + 40u);
}

}  // namespace
}  // namespace quillmere::testing
