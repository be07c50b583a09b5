/*
 * Runs the catalogue commands with JSON arguments and checks the replies and error texts a caller
 * receives. Rows are mostly made through the `create` helper and read back through a different
 * command. Where a reply hides what matters, such as the password, a test asks `service_`, which
 * works on the same storage and cipher as the commands. Two tests go below the commands: one
 * inserts raw rows by SQL, the other inspects the sample database file with the sqlite3 tool.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "connections/catalogue_commands_fixture.h"
#include "support/scoped_env.h"

namespace quillmere::testing {
namespace {

class CommandsTest : public CatalogueCommandsTest {
 protected:
  // `config_extra` lands inside `config` after `auth`, and `form_extra` after `config` in the form
  // itself. Each must be empty or begin with a comma: `,"port":5432` belongs in the first,
  // `,"favorite":true` in the second. A refused command is reported by `ok`, but the test goes on
  // with the error value.
  Json create(const std::string& name, const std::string& config_extra = "",
              const std::string& form_extra = "") {
    return ok(
        "connections_create",
        Json::parse(
            R"({"data":{"name":")" + name +
            R"(","type":"postgresql","config":{"type":"postgresql","host":"h","auth":{"type":"password","username":"u","password":"pw"})" +
            config_extra + "}" + form_extra + "}}"));
  }
};

TEST_F(CommandsTest, EmptyCatalogue) {
  EXPECT_EQ(ok("connections_list").dump(), "[]");
  EXPECT_EQ(ok("connections_get_tree").dump(), R"({"groups":[],"ungroupedConnections":[]})");
  // Reading an unknown id is not an error: the reply is null. Duplicating it or asking for its URL
  // fails instead.
  EXPECT_EQ(ok("connections_get", {{"id", "nope"}}), Json(nullptr));
  EXPECT_EQ(ok("connections_groups_get", {{"id", "nope"}}), Json(nullptr));
}

TEST_F(CommandsTest, RepliesAreRedacted) {
  const Json created = create("Prod");
  // Comparing the dumped text pins the order of the keys too, and shows that unset options such as
  // the port are left out rather than sent as null. `hasPassword` stands where the password would
  // be.
  EXPECT_EQ(
      created["config"].dump(),
      R"({"type":"postgresql","host":"h","auth":{"type":"password","username":"u","hasPassword":true}})");
  EXPECT_EQ(created["status"], "inactive");
  EXPECT_EQ(created["orderIndex"], 0);
  const Json listed = ok("connections_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["config"], created["config"]);
  EXPECT_EQ(ok("connections_get", {{"id", created["id"]}})["config"], created["config"]);
}

TEST_F(CommandsTest, ArgumentReadersGiveTheirTexts) {
  struct Case {
    const char* data;
    const char* reason;
  };
  // These fail while the arguments are being read, before a form exists to validate. 70000 is
  // above 65535, the largest u16. The type must be spelled exactly as listed, though a stored row
  // may use an alias such as `PG`.
  const Case cases[] = {
      {R"({"name":"n","type":"postgresql","config":{"type":"postgresql","host":"h","port":70000}})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"name":"n","type":"postgres","config":{"type":"postgresql"}})",
       "unknown variant `postgres`, expected one of `postgresql`, `cockroachdb`, `redshift`, `mysql`, "
       "`mariadb`, "
       "`sqlite`, `mssql`, `oracle`, `redis`, `mongodb`, `cassandra`, `elasticsearch`, `clickhouse`, "
       "`neo4j`, "
       "`dynamodb`, `influxdb`"},
      {R"({"name":"n","type":"sqlite"})", "missing field `config`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("connections_create", Json::parse(std::string(R"({"data":)") + c.data + "}")),
              Json(std::string("invalid args `data` for command `connections_create`: ") + c.reason));
  }
  // A missing argument has its own wording, which names the key twice, unlike a value that is
  // present but malformed.
  EXPECT_EQ(failure("connections_get", Json::object()),
            Json("invalid args `id` for command `connections_get`: command connections_get missing required "
                 "key id"));
}

TEST_F(CommandsTest, ValidationTexts) {
  auto error_of = [&](const std::string& data) {
    return failure("connections_create", Json::parse(R"({"data":)" + data + "}"));
  };
  // In the raw string `\t` and `\n` are JSON escapes, so the parsed name holds a real tab and
  // newline; a name of whitespace alone counts as empty.
  EXPECT_EQ(error_of(R"({"name":" \t\n","type":"postgresql","config":{"type":"postgresql"}})")["message"],
            "Connection name cannot be empty");
  EXPECT_EQ(error_of(R"({"name":"n","type":"influxdb","config":{"type":"influxdb","host":"  "}})")["code"],
            "VALID_006");
  EXPECT_EQ(error_of(R"({"name":"n","type":"sqlite","config":{"type":"sqlite","filePath":" "}})")["message"],
            "File path is required for SQLite");
  EXPECT_EQ(
      error_of(
          R"({"name":"n","type":"sqlite","config":{"type":"sqlite","filePath":"a.db\u0000.x"}})")["message"],
      "The SQLite file path contains a NUL byte; choose another file");
  EXPECT_EQ(error_of(R"({"name":"n","type":"mongodb","config":{"type":"mongodb","host":" "}})")["message"],
            "MongoDB requires either a connection string or host");
  // Through a tunnel the client connects to a local end, so the error must name the database's own
  // host, `db.example`, and not the tunnel host `b`.
  const Json verify_ca = error_of(
      R"({"name":"n","type":"mysql","config":{"type":"mssql","host":"db.example","ssl":{"mode":"verify-ca"},)"
      R"("sshTunnel":{"enabled":true,"host":"b","port":22,"username":"u","authMethod":"agent"}}})");
  EXPECT_EQ(verify_ca["code"], "VALID_007");
  EXPECT_NE(verify_ca["message"].get<std::string>().find("real host 'db.example'"), std::string::npos);
  // The same SSL mode and tunnel are accepted for PostgreSQL. The check is the one inside `ok`, so
  // the reply is not used.
  create(
      "Pg",
      R"(,"ssl":{"mode":"verify-ca"},"sshTunnel":{"enabled":true,"host":"b","port":22,"username":"u","authMethod":"agent"})");
}

TEST_F(CommandsTest, DuplicateNamesTheCopy) {
  const Json source = create("Prod", "", R"(,"favorite":true,"color":"red","tags":["t1"])");
  const Json copy = ok("connections_duplicate", {{"id", source["id"]}});
  EXPECT_EQ(copy["name"], "Prod (Copy)");
  // The favorite mark is not copied, while the color and tags are.
  EXPECT_EQ(copy["favorite"], false);
  EXPECT_EQ(copy["color"], "red");
  EXPECT_EQ(copy["tags"], Json::parse(R"(["t1"])"));
  // The source was first in the list at 0, and the copy goes 100 further on.
  EXPECT_EQ(copy["orderIndex"], 100);
  EXPECT_NE(copy["id"], source["id"]);
  // Replies never carry the password, so only the service can show that the copy received it.
  EXPECT_EQ(service_.get_for_secret_use(copy["id"])->config.auth->password, "pw");
  EXPECT_EQ(ok("connections_duplicate", {{"id", copy["id"]}})["name"], "Prod (Copy) (Copy)");
  // The default name is built from the source's name alone, with no counter, so a second copy of
  // "Prod" asks for "Prod (Copy)" again and is refused.
  const Json taken = failure("connections_duplicate", {{"id", source["id"]}});
  EXPECT_EQ(taken["code"], "VALID_004");
  EXPECT_EQ(taken["message"],
            "A connection named \"Prod (Copy)\" already exists: the field `name` must be unique");
  EXPECT_EQ(failure("connections_duplicate", {{"id", source["id"]}, {"newName", ""}})["code"], "VALID_004");
  EXPECT_EQ(failure("connections_duplicate", {{"id", "nope"}})["message"], "Resource not found");
}

// The table's unique names refuse a second connection of a name with the validation error that
// names the field and the name, never the database's own text; nothing is written.
TEST_F(CommandsTest, ATakenNameIsAValidationErrorNamingTheFieldAndTheName) {
  const Json prod = create("Prod");
  const Json test = create("Test");
  const std::string message = "A connection named \"Prod\" already exists: the field `name` must be unique";
  const auto expect_taken = [&](const Json& error) {
    EXPECT_EQ(error["code"], "VALID_004") << error.dump();
    EXPECT_EQ(error["message"], message) << error.dump();
    EXPECT_EQ(error["category"], "VALIDATION") << error.dump();
    EXPECT_EQ(error["context"], Json({{"field", "name"}, {"value", "Prod"}})) << error.dump();
    // The search is case-sensitive: the message itself contains "unique", whereas SQLite's own
    // constraint text has it in capitals.
    EXPECT_EQ(error.dump().find("UNIQUE"), std::string::npos) << error.dump();
  };
  expect_taken(failure(
      "connections_create",
      Json::parse(
          R"({"data":{"name":"Prod","type":"postgresql","config":{"type":"postgresql","host":"h"}}})")));
  // Each command that can set a name is tried in turn, since all of them must give the same error.
  expect_taken(failure("connections_patch", {{"id", test["id"]}, {"data", {{"name", "Prod"}}}}));
  expect_taken(failure("connections_duplicate", {{"id", test["id"]}, {"newName", "Prod"}}));
  // The config comes from a reply, so it holds `hasPassword` instead of a password. The update
  // still gets as far as the name conflict.
  Json form = ok("connections_get", {{"id", test["id"]}});
  expect_taken(failure("connections_update",
                       {{"id", test["id"]},
                        {"data", {{"name", "Prod"}, {"type", "postgresql"}, {"config", form["config"]}}}}));
  // Two rows and an unchanged "Test" show that none of the refused commands left a partial write.
  EXPECT_EQ(ok("connections_list").size(), 2u);
  EXPECT_EQ(ok("connections_get", {{"id", test["id"]}})["name"], "Test");
  // Its own name again is no conflict.
  EXPECT_EQ(ok("connections_patch", {{"id", prod["id"]}, {"data", {{"name", "Prod"}}}})["name"], "Prod");
}

TEST_F(CommandsTest, PatchAndToggle) {
  const Json c = create("Prod", "", R"(,"color":"red")");
  // A null in a patch means "leave as it is", not "clear", so the color stays red. The tags are
  // replaced as a whole.
  const Json patched =
      ok("connections_patch", {{"id", c["id"]}, {"data", {{"color", nullptr}, {"tags", {"a", "b"}}}}});
  EXPECT_EQ(patched["color"], "red");
  EXPECT_EQ(patched["tags"], Json::parse(R"(["a","b"])"));
  EXPECT_EQ(failure("connections_patch", {{"id", c["id"]}, {"data", {{"name", ""}}}})["code"], "VALID_004");
  // Even an empty patch needs an existing connection. The code differs from the one
  // `connections_update` gives for an unknown id, checked at the end of this test.
  EXPECT_EQ(failure("connections_patch", {{"id", "nope"}, {"data", Json::object()}})["code"], "RES_001");
  // The toggle answers null, so its effect has to be read back with a separate get.
  EXPECT_EQ(ok("connections_toggle_favorite", {{"id", c["id"]}}), Json(nullptr));
  EXPECT_EQ(ok("connections_get", {{"id", c["id"]}})["favorite"], true);
  ok("connections_toggle_favorite", {{"id", c["id"]}});
  EXPECT_EQ(ok("connections_get", {{"id", c["id"]}})["favorite"], false);
  // Neither the patches nor the toggles mentioned the password, and it must survive them.
  EXPECT_EQ(service_.get_for_secret_use(c["id"])->config.auth->password, "pw");
  EXPECT_EQ(failure("connections_update",
                    {{"id", "nope"}, {"data", ok("connections_get", {{"id", c["id"]}})}})["code"],
            "CONN_002");
}

TEST_F(CommandsTest, GroupsAndTree) {
  const Json root = ok("connections_groups_create", {{"data", {{"name", "Root"}}}});
  EXPECT_EQ(root["order"], 0);
  EXPECT_EQ(root["expanded"], false);
  EXPECT_FALSE(root.contains("children"));
  const Json child =
      ok("connections_groups_create", {{"data", {{"name", " Child "}, {"parentId", root["id"]}}}});
  // Surrounding spaces are kept in the stored name; whitespace only matters when nothing else is
  // there.
  EXPECT_EQ(child["name"], " Child ");
  // Orders step by 100 among groups with the same parent. Child sits under Root and does not count
  // here, otherwise Second would get 200.
  EXPECT_EQ(ok("connections_groups_create", {{"data", {{"name", "Second"}}}})["order"], 100);
  // An unknown parent is refused by the database's foreign key, and its text reaches the caller as
  // it is.
  EXPECT_EQ(
      failure("connections_groups_create", {{"data", {{"name", "x"}, {"parentId", "nope"}}}})["message"],
      "FOREIGN KEY constraint failed");
  EXPECT_EQ(failure("connections_groups_create", {{"data", {{"name", " \n"}}}})["message"],
            "Group name cannot be empty");

  const Json in_child = create("InChild", "", R"(,"groupId":")" + child["id"].get<std::string>() + R"(")");
  create("Loose");

  const Json tree = ok("connections_get_tree");
  ASSERT_EQ(tree["groups"].size(), 2u);
  EXPECT_EQ(tree["groups"][0]["name"], "Root");
  EXPECT_EQ(tree["groups"][0]["connections"].dump(), "[]");
  // The connection hangs two levels down, so this also shows that nested groups are filled in and
  // their connections redacted.
  EXPECT_EQ(tree["groups"][0]["children"][0]["connections"][0]["config"]["auth"]["hasPassword"], true);
  EXPECT_EQ(tree["groups"][1]["children"].dump(), "[]");
  EXPECT_EQ(tree["ungroupedConnections"].size(), 1u);
  EXPECT_EQ(ok("connections_list_ungrouped")[0]["name"], "Loose");
  // Only direct members are listed: Root is empty although its child holds a connection.
  EXPECT_EQ(ok("connections_list_by_group", {{"groupId", root["id"]}}).dump(), "[]");
  EXPECT_EQ(ok("connections_list_by_group", {{"groupId", child["id"]}})[0]["id"], in_child["id"]);
  const Json got = ok("connections_groups_get", {{"id", child["id"]}});
  EXPECT_EQ(got["connections"][0]["config"]["auth"].contains("password"), false);
  EXPECT_EQ(got["children"].dump(), "[]");

  // Child is already under Root, so this move would close a loop and cut both off from the top
  // level.
  EXPECT_EQ(failure("connections_groups_update",
                    {{"id", root["id"]}, {"data", {{"name", "R"}, {"parentId", child["id"]}}}})["message"],
            "Cannot move a group under its own descendant");
  // No group "x" exists, yet the answer is about the parent: that check comes before the lookup.
  // Without a parent, the same id gives "Group not found".
  EXPECT_EQ(failure("connections_groups_update",
                    {{"id", "x"}, {"data", {{"name", "R"}, {"parentId", "x"}}}})["message"],
            "A group cannot be its own parent");
  EXPECT_EQ(failure("connections_groups_update", {{"id", "x"}, {"data", {{"name", "R"}}}})["message"],
            "Group not found");
  // An update replaces the group's parent, so leaving out `parentId` moves Child to the top level.
  // This is unlike a connection patch, where an absent field keeps its value.
  const Json updated = ok("connections_groups_update", {{"id", child["id"]}, {"data", {{"name", "C2"}}}});
  EXPECT_EQ(updated["order"], 0);
  EXPECT_FALSE(updated.contains("parentId"));

  // Despite its name, the command sets the value it is given rather than flipping the stored one.
  ok("connections_groups_toggle_expanded", {{"id", root["id"]}, {"expanded", true}});
  EXPECT_EQ(ok("connections_groups_list")[0]["expanded"], true);
}

TEST_F(CommandsTest, RowsThatDoNotDecodeAreLeftOutOfLists) {
  {
    // The commands cannot write such rows, so they go in by SQL. Row `a` is odd but readable, `b`
    // has an unknown type, and the config of `c` is not JSON. The block ends the use of the
    // storage before the next command needs it.
    auto db = storage_->lock();
    db.execute_batch(
        "INSERT INTO connections (id, name, database_type, config, tags, status, order_index, created_at, "
        "updated_at) VALUES "
        "('a', 'Alias', 'PG', '{\"type\":\"postgresql\",\"host\":\"h\"}', 'not json', 'Active', 1, "
        "'2024-01-01 10:00:00', '2024-01-01T12:00:00.5+02:00'),"
        "('b', 'Bad type', 'maria', '{\"type\":\"mysql\"}', NULL, 'active', 2, '2024-01-01 00:00:00', "
        "'2024-01-01 00:00:00'),"
        "('c', 'Bad config', 'mysql', 'nope', NULL, 'active', 3, '2024-01-01 00:00:00', '2024-01-01 "
        "00:00:00');");
  }
  const Json listed = ok("connections_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["type"], "postgresql");
  EXPECT_EQ(listed[0]["status"], "inactive");
  // Tags that do not parse are dropped, and the row itself is kept.
  EXPECT_FALSE(listed[0].contains("tags"));
  // A time without a zone is read as UTC, and one with an offset is converted: 12:00:00.5 at
  // +02:00 becomes 10:00:00.500.
  EXPECT_EQ(listed[0]["createdAt"], "2024-01-01T10:00:00+00:00");
  EXPECT_EQ(listed[0]["updatedAt"], "2024-01-01T10:00:00.500+00:00");
  // Asked for by id, a broken row is an error with its cause, where the list passes over it
  // silently.
  const Json bad = failure("connections_get", {{"id", "c"}});
  EXPECT_EQ(bad["code"], "SYS_004");
  EXPECT_NE(bad["message"].get<std::string>().find("Failed to parse connection config: "), std::string::npos);
}

TEST_F(CommandsTest, FavoritesKeepTheListOrder) {
  const Json a = create("A", "", R"(,"favorite":true)");
  const Json b = create("B");
  const Json c = create("C", "", R"(,"favorite":true)");
  // The new orders disagree with the order of creation, so C at 200 must come before A at 300. B
  // has the lowest order but is no favorite.
  set_order("connections", a["id"], 300);
  set_order("connections", b["id"], 100);
  set_order("connections", c["id"], 200);
  const Json favorites = ok("connections_list_favorites");
  ASSERT_EQ(favorites.size(), 2u);
  EXPECT_EQ(favorites[0]["name"], "C");
  EXPECT_EQ(favorites[1]["name"], "A");
}

TEST_F(CommandsTest, UrlIsMasked) {
  const Json c = create("Prod", R"(,"port":5432,"database":"app")");
  const std::string url = ok("connections_url", {{"id", c["id"]}}).get<std::string>();
  EXPECT_EQ(url.find("pw"), std::string::npos) << url;
  EXPECT_NE(url.find("u:***@h:5432/app"), std::string::npos) << url;
  EXPECT_EQ(failure("connections_url", {{"id", "nope"}})["message"], "Resource not found");
}

TEST_F(CommandsTest, SampleDatabaseIsCopiedOnce) {
  // Points the data directory into the test's temporary one, so the sample is not written to the
  // real user's home. It must be set before the first command.
  const ScopedEnv data_home("XDG_DATA_HOME", (dir_.path() / "xdg").string());
  const std::string path = ok("connections_ensure_sample_db").get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).filename(), "quillmere-sample.db");
  EXPECT_EQ(std::filesystem::path(path).parent_path().filename(), "samples");
  // The changed size, 8192 bytes, serves as the mark: a second copy over the file would bring back
  // the original length.
  std::filesystem::resize_file(path, 4096 * 2);  // the user's change must survive
  EXPECT_EQ(ok("connections_ensure_sample_db").get<std::string>(), path);
  EXPECT_EQ(std::filesystem::file_size(path), 4096u * 2);
  // With the file gone, the next call must copy it afresh, which also gives the query below an
  // intact database.
  std::filesystem::remove(path);
  ok("connections_ensure_sample_db");

  FILE* pipe =
      ::popen(("sqlite3 '" + path +
               "' \"SELECT (SELECT COUNT(*) FROM orders), (SELECT COUNT(*) FROM "
               "sqlite_master WHERE type='view'), (SELECT COUNT(*) FROM sqlite_master WHERE type='index')\"")
                  .c_str(),
              "r");
  ASSERT_TRUE(pipe);
  char buffer[256] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  // sqlite3 separates columns with a bar and ends the row with a newline: 2000 orders, 2 views and
  // 9 indexes.
  EXPECT_EQ(std::string(buffer, n), "2000|2|9\n");
  // Anything else in the directory, such as a temporary file from the copy, counts as a leftover.
  std::size_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    leftovers += entry.path().filename() != "quillmere-sample.db";
  }
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace quillmere::testing
