/*
 * Exercises the commands that store a tool path for a database kind and the checks that run the
 * stored tool. The first two tests look only at the stored list. The others write shell scripts
 * that print a version as a dump tool would, register them through update and compare the replies.
 * GoogleTest builds a new fixture for each test, with its own data directory, so the list starts
 * empty every time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "backup_tools/tool_commands_fixture.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class ToolConfigAndChecks : public testing::ToolCommandsFixture {
 protected:
  Json configs() { return invoke("cli_configs_list").value; }
  // Returns void because ASSERT_TRUE leaves with a bare return. A failed assertion ends this
  // helper only, and the calling test goes on.
  void update(Json config) {
    const auto answer = invoke("cli_configs_update", {{"config", std::move(config)}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json(nullptr));
  }
  testing::Answer check_version(Json args) { return invoke("cli_tools_check_version", std::move(args)); }
};

TEST_F(ToolConfigAndChecks, PathsAreKeyedByTheEngineKindAndModesKeepOrRemoveThem) {
  EXPECT_EQ(configs(), Json::array());
  // An alias configures the kind the engine looks up; the second path replaces the first.
  update({{"databaseType", "pg"}, {"pathMode", "custom_path"}, {"customPath", "/opt/a/pg_dump"}});
  // The mode is accepted as an object with the variant's name as its key, as well as in the plain
  // string form used above.
  update({{"databaseType", "postgresql"},
          {"pathMode", {{"custom_path", nullptr}}},
          {"customPath", "/opt/b/pg_dump"}});
  // Without a path nothing is stored and the earlier path stays.
  update({{"databaseType", "postgresql"}, {"pathMode", "custom_path"}, {"customPath", nullptr}});
  // A config is also read from an array that gives its members in order: kind, mode, path.
  update(Json::array({"sqlite", "custom_path", "/opt/sqlite3"}));
  // An unknown kind is not refused. It is stored under the part before the colon, so this one is
  // listed as "odd".
  update({{"databaseType", "odd:kind"}, {"pathMode", "custom_path"}, {"customPath", "/opt/odd"}});
  update({{"databaseType", "mariadb"}, {"pathMode", "custom_path"}, {"customPath", "/opt/mariadb-dump"}});
  // Six updates leave four rows, because three of them were for PostgreSQL. The rows are sorted by
  // kind and not by time of arrival: sqlite was stored before mariadb yet comes last.
  EXPECT_EQ(
      configs().dump(),
      Json::array(
          {
              {{"databaseType", "mariadb"}, {"pathMode", "custom_path"}, {"customPath", "/opt/mariadb-dump"}},
              {{"databaseType", "odd"}, {"pathMode", "custom_path"}, {"customPath", "/opt/odd"}},
              {{"databaseType", "postgresql"}, {"pathMode", "custom_path"}, {"customPath", "/opt/b/pg_dump"}},
              {{"databaseType", "sqlite"}, {"pathMode", "custom_path"}, {"customPath", "/opt/sqlite3"}},
          })
          .dump());
  // Choosing automatic detection or the managed tools drops the kind's path.
  update({{"databaseType", "PG"}, {"pathMode", "auto_detect"}});
  // The path sent along with this mode is ignored; the mariadb row goes away instead of changing
  // to /opt/other.
  update({{"databaseType", "mariadb"}, {"pathMode", "app_managed"}, {"customPath", "/opt/other"}});
  const Json left = configs();
  // Stops the test on a wrong size, since the at() calls below would throw on a shorter list.
  ASSERT_EQ(left.size(), 2u) << left.dump();
  EXPECT_EQ(left.at(0).at("databaseType"), "odd");
  EXPECT_EQ(left.at(1).at("databaseType"), "sqlite");
}

TEST_F(ToolConfigAndChecks, ConfigThatDoesNotReadIsAnArgumentError) {
  // The three configs lack a mode, name an unknown mode, and are an array that ends too early.
  // None may leave a row behind, which the last line of the test checks.
  for (const Json& config : {Json{{"databaseType", "pg"}},
                             Json{{"databaseType", "pg"}, {"pathMode", "manual"}}, Json::array({"pg"})}) {
    const auto answer = invoke("cli_configs_update", {{"config", config}});
    EXPECT_FALSE(answer.ok) << config.dump();
  }
  EXPECT_EQ(configs(), Json::array());
}

TEST_F(ToolConfigAndChecks, VersionOfTheConfiguredToolAgainstTheServer) {
  // The one client version is 15.4, so in the PostgreSQL cases the outcome depends on the server
  // version alone.
  const fs::path stub = write_script("pg_dump", "echo 'pg_dump (PostgreSQL) 15.4'");
  update({{"databaseType", "postgresql"}, {"pathMode", "custom_path"}, {"customPath", stub.string()}});
  struct Case {
    Json args;
    std::string reply;
  };
  // Client 15.4 is too old for server 16.2 but will do for 15.1 and 14.9. A server version without
  // digits, or none at all, leaves nothing to compare and counts as compatible. For sqlite no
  // client version is reported, and even 99.0 is compatible.
  const Case cases[] = {
      {{{"databaseType", "postgresql"}, {"serverVersion", "16.2"}},
       R"({"compatible":false,"clientVersion":"15.4","serverVersion":"16.2","message":"pg_dump 15.4 is older than the server (major 16). Install pg_dump 16 or newer to back up this server."})"},
      {{{"databaseType", "PG"}, {"serverVersion", "15.1"}},
       R"({"compatible":true,"clientVersion":"15.4","serverVersion":"15.1"})"},
      {{{"databaseType", "postgres"}, {"serverVersion", "14.9"}, {"serverMajor", nullptr}},
       R"({"compatible":true,"clientVersion":"15.4","serverVersion":"14.9"})"},
      {{{"databaseType", "postgresql"}, {"serverVersion", "no digits here"}},
       R"({"compatible":true,"clientVersion":"15.4","serverVersion":"no digits here"})"},
      {{{"databaseType", "postgresql"}}, R"({"compatible":true,"clientVersion":"15.4"})"},
      {{{"databaseType", "sqlite"}, {"serverVersion", "99.0"}},
       R"({"compatible":true,"serverVersion":"99.0"})"},
  };
  for (const Case& c : cases) {
    const auto answer = check_version(c.args);
    ASSERT_TRUE(answer.ok) << c.args.dump() << " " << answer.value.dump();
    // Comparing the text also pins the order of the members and shows that absent ones are left
    // out rather than written as null.
    EXPECT_EQ(answer.value.dump(), c.reply) << c.args.dump();
  }
  const auto unknown = check_version({{"databaseType", "foo"}});
  // value() with a default gives an empty string when the member is missing, so a different reply
  // shows up as a failed comparison and not as an exception.
  EXPECT_EQ(unknown.value.value("code", ""), "VALID_001");
  EXPECT_EQ(unknown.value.value("message", ""), "Unknown database type: foo");
  // Null here means that there is no tool to look for, which is an answer and not an error.
  EXPECT_EQ(invoke("cli_tools_check_installed", {{"databaseType", "sqlite"}}).value, Json(nullptr));
}

TEST_F(ToolConfigAndChecks, VersionOnStandardErrorAndToolsThatCannotRun) {
  // Nothing goes to standard output and the exit status is 2, yet the version must still be found.
  // Neither an empty output nor a failing status may end the check early.
  const fs::path quiet = write_script("mysqldump", "echo 'mysqldump  Ver 8.0.36 for Linux' >&2; exit 2");
  update({{"databaseType", "mysql"}, {"pathMode", "custom_path"}, {"customPath", quiet.string()}});
  EXPECT_EQ(check_version({{"databaseType", "mysql"}, {"serverVersion", "8.0.1"}}).value.dump(),
            R"({"compatible":true,"clientVersion":"8.0.36","serverVersion":"8.0.1"})");

  // A file that is there but cannot be executed is found, then fails to start.
  const fs::path locked = write_script("mariadb-dump", "echo 10.11");
  // Takes away the execute bit that write_script set. With that bit missing for everyone, even
  // root is refused, so the result does not depend on the user who runs the test.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  update({{"databaseType", "mariadb"}, {"pathMode", "custom_path"}, {"customPath", locked.string()}});
  const auto answer = check_version({{"databaseType", "mariadb"}});
  EXPECT_EQ(answer.value.value("code", ""), "BACKUP_003");
  EXPECT_EQ(answer.value.value("message", ""), "Failed to run '" + locked.string() + "': Permission denied");
}

TEST_F(ToolConfigAndChecks, InstalledCheckReportsTheEngineTools) {
  const fs::path stub = write_script("pg_dump", "echo 'pg_dump (PostgreSQL) 16.1'");
  update({{"databaseType", "postgresql"}, {"pathMode", "custom_path"}, {"customPath", stub.string()}});
  const auto answer =
      invoke("cli_tools_check_installed", {{"databaseType", "postgresql"}, {"serverMajor", 16}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Only pg_dump was written, and the status is still "found": requiredTools lists what the engine
  // needs and does not say that each of them is present.
  EXPECT_EQ(answer.value.dump(), Json({{"databaseType", "postgresql"},
                                       {"toolName", "pg_dump"},
                                       {"path", stub.string()},
                                       {"version", "16.1"},
                                       {"status", "found"},
                                       {"requiredTools", {"pg_dump", "pg_restore", "psql"}}})
                                     .dump());
  // The kind has to be a string; a number is refused before any lookup.
  EXPECT_FALSE(invoke("cli_tools_check_installed", {{"databaseType", 5}}).ok);
}

}  // namespace
}  // namespace quillmere
