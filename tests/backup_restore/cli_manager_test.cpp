/*
 * Checks how a tool's version text is parsed and which binary locate_cli_tool returns from a
 * custom path, the tools folder of a temporary home, or PATH. The ToolLocator fixture builds a new
 * home and manager for each test; tests plant small fake scripts there and compare the returned
 * path. Lookups are cached in between, so the order of planting, looking up and invalidating
 * decides what a test proves.
 */
#include "providers/backup_restore/utils/cli_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/expect_app_error.h"
#include "support/temp_dir.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

TEST(ParseToolVersion, Cases) {
  struct Case {
    const char* text;
    const char* tool;
    std::optional<std::string> expected;
  };
  // The rows pin which number wins: 1.2 loses because its line does not name pg_restore, and
  // 8.0.36 comes before 9.9.9. Where no line names mongodump, the lone 7 is passed over for 4.2.1.
  const Case cases[] = {
      {"pg_dump (PostgreSQL) 16.2\n", "pg_dump", "16.2"},
      {"noise 1.2\npg_restore (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)\r\n", "pg_restore", "15.18"},
      {"mysqldump  Ver 8.0.36 for Linux on x86_64 (MySQL 9.9.9)", "mysqldump", "8.0.36"},
      {"mariadb-dump  Ver 10.19 Distrib 10.11.6-MariaDB", "mariadb-dump", "10.19"},
      {"build 7\nrelease 4.2.1 here\n", "mongodump", "4.2.1"},
      {"no numbers at all", "psql", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tool_version(c.text, c.tool), c.expected) << c.text;
}

class ToolLocator : public ::testing::Test {
 protected:
  // An empty `dir` puts the tool directly in tools/.
  fs::path tool_in(const std::string& dir, const std::string& tool) {
    return home_.write_file(fs::path("tools") / dir / tool, "#!/bin/sh\n");
  }
  testing::TempDir home_;
  // Declared after home_, because its initializer reads home_.path().
  CliToolManager manager_{home_.path()};
};

TEST_F(ToolLocator, HighestVersionWinsWithoutAMajor) {
  tool_in("postgresql-14", "qm_fake_pg_dump");
  auto v16 = tool_in("postgresql-16", "qm_fake_pg_dump");
  // Neither decoy may win: x9 is not a number, and mysql-99 belongs to another kind although 99 is
  // above 16.
  tool_in("postgresql-x9", "qm_fake_pg_dump");
  tool_in("mysql-99", "qm_fake_pg_dump");
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_pg_dump", std::nullopt), v16);
  auto v14 = home_.path() / "tools" / "postgresql-14" / "qm_fake_pg_dump";
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_pg_dump", 14), v14);
}

TEST_F(ToolLocator, PlusSignedSuffixCountsAsItsNumber) {
  tool_in("postgresql-16", "qm_fake_tool");
  auto plus = tool_in("postgresql-+17", "qm_fake_tool");
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", std::nullopt), plus);
}

TEST_F(ToolLocator, DeletedCustomPathIsSkipped) {
  auto managed = tool_in("", "qm_fake_tool");
  manager_.set_custom_tool_path("postgresql", "qm_fake_tool", (home_.path() / "gone").string());
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", std::nullopt), managed);
}

TEST_F(ToolLocator, CustomPathComesFirstAndInvalidationForgetsTheTool) {
  auto managed = tool_in("", "qm_fake_tool");
  auto psql = tool_in("", "qm_fake_psql");
  // These three lookups fill the cache without a major, with major 15, and for a second tool.
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", std::nullopt), managed);
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", 15), managed);
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_psql", std::nullopt), psql);
  auto custom = home_.write_file("custom/tool", "#!/bin/sh\n");
  manager_.set_custom_tool_path("postgresql", "qm_fake_tool", custom.string());
  // Still cached until the kind's configuration change invalidates it.
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", 15), managed);
  manager_.invalidate_tool_cache("postgresql", "qm_fake_tool");
  // With the file gone, a new search could not return psql, so the last check proves that
  // invalidating one tool keeps the other's entry.
  fs::remove(psql);
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", std::nullopt), custom);
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_tool", 15), custom);
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "qm_fake_psql", std::nullopt), psql);  // still cached
}

TEST_F(ToolLocator, SystemToolsAreFoundThroughWhich) {
  // Only the file name is compared, since the folder of sh differs between systems.
  EXPECT_EQ(locate_cli_tool(manager_, "postgresql", "sh", std::nullopt).filename(), "sh");
}

TEST_F(ToolLocator, MissingToolIsNotCached) {
  testing::expect_app_error([&] { locate_cli_tool(manager_, "mariadb", "qm_no_such_tool", std::nullopt); },
                            AppErrorKind::BACKUP_003, "CLI tool 'qm_no_such_tool' not found for mariadb");
  // Planted after the failure: a remembered miss would make the next lookup throw again.
  auto later = tool_in("", "qm_no_such_tool");
  EXPECT_EQ(locate_cli_tool(manager_, "mariadb", "qm_no_such_tool", std::nullopt), later);
}

TEST(ProbeToolVersion, ReadsTheInstalledPgDump) {
  // Needs a real pg_dump 15 at this path.
  auto version = probe_tool_version("/usr/bin/pg_dump", "pg_dump");
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(version->starts_with("15.")) << *version;
  EXPECT_EQ(probe_tool_version("/nonexistent/pg_dump", "pg_dump"), std::nullopt);
}

}  // namespace
}  // namespace quillmere
