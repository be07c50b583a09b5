#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "browsing_app.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// The table DDL against the server's own dump: a schema dumped, dropped, rebuilt from the DDL the
// program gives for each of its tables, and dumped again must dump the same.
class PgTableDdlTest : public BrowsingApp {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url_);
    ASSERT_TRUE(config) << url_;
    schema_ = "qm_ddl_" + std::to_string(::getpid());
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    execute(id_, "CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  // The schema as the server's dump tool writes it, without the lines that differ on every run.
  std::string dump() const {
    const std::string command = "pg_dump --schema-only --no-owner -n " + schema_ + " '" + url_ +
                                (url_.find('?') == std::string::npos ? "?" : "&") + "sslmode=require' 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    EXPECT_TRUE(pipe) << command;
    std::string out;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("\\restrict", 0) == 0 || line.rfind("\\unrestrict", 0) == 0) continue;
      kept += line + "\n";
    }
    return kept;
  }

  std::string ddl(const std::string& table) {
    return ok("structures_get_ddl",
              {{"connectionId", id_}, {"databaseName", "qm"}, {"table", schema_ + "." + table}})
        .get<std::string>();
  }

  // Drops the schema and runs the DDL in a new one of the same name, statement by statement (each
  // ends its line with a semicolon).
  void rebuild(const std::string& rebuilt) {
    execute(id_, "DROP SCHEMA " + schema_ + " CASCADE");
    execute(id_, "CREATE SCHEMA " + schema_);
    for (std::size_t at = 0, end; (end = rebuilt.find(";\n", at)) != std::string::npos; at = end + 2) {
      execute(id_, rebuilt.substr(at, end - at));
    }
  }

  std::string url_;
  std::string schema_;
  std::string id_;
};

TEST_F(PgTableDdlTest, ConstraintsAndPartitionsRebuildTheSameSchema) {
  const std::string s = schema_ + ".";
  execute(
      id_,
      "CREATE TABLE " + s +
          "booking (id integer PRIMARY KEY, room integer NOT NULL, during tsrange NOT NULL, "
          "code text, CONSTRAINT no_overlap EXCLUDE USING gist (during WITH &&) WHERE (room > 0) DEFERRABLE, "
          "CONSTRAINT code_once UNIQUE (code) DEFERRABLE INITIALLY DEFERRED, "
          "CONSTRAINT code_short CHECK (length(code) < 10))");
  execute(id_, "CREATE TABLE " + s + "slot (n integer, CONSTRAINT n_once UNIQUE (n) DEFERRABLE)");
  execute(id_, "CREATE TABLE " + s +
                   "measure (day date NOT NULL, k integer NOT NULL, v numeric, PRIMARY KEY (day, k)) "
                   "PARTITION BY RANGE (day)");
  execute(id_, "CREATE INDEX measure_v ON " + s + "measure (v)");
  execute(id_, "CREATE TABLE " + s + "measure_2024 PARTITION OF " + s +
                   "measure FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')");
  execute(id_, "CREATE TABLE " + s + "measure_2025 PARTITION OF " + s +
                   "measure FOR VALUES FROM ('2025-01-01') TO ('2026-01-01')");
  const std::string before = dump();
  ASSERT_NE(before.find("EXCLUDE USING gist"), std::string::npos) << before;

  // Parents before their partitions, as a user would run them.
  std::string rebuilt;
  for (const char* table : {"booking", "slot", "measure", "measure_2024", "measure_2025"})
    rebuilt += ddl(table);
  EXPECT_NE(rebuilt.find("DEFERRABLE INITIALLY DEFERRED"), std::string::npos) << rebuilt;
  EXPECT_NE(rebuilt.find("PARTITION BY RANGE (day)"), std::string::npos) << rebuilt;
  rebuild(rebuilt);
  EXPECT_EQ(dump(), before) << rebuilt;
}

// An unlogged table stays unlogged, and a table that inherits names its parents and leaves their
// columns to them (written again, they would become its own).
TEST_F(PgTableDdlTest, UnloggedAndInheritingTablesRebuildTheSameSchema) {
  const std::string s = schema_ + ".";
  execute(id_, "CREATE UNLOGGED TABLE " + s + "scratch (id integer PRIMARY KEY, note text)");
  execute(id_, "CREATE TABLE " + s + "base (id integer NOT NULL, made date DEFAULT '2024-01-01')");
  execute(id_, "CREATE TABLE " + s + "tagged (tag text)");
  execute(id_, "CREATE TABLE " + s + "child (extra text, id integer) INHERITS (" + s + "base)");
  execute(id_, "CREATE TABLE " + s + "both_parents (own integer) INHERITS (" + s + "base, " + s + "tagged)");
  execute(id_, "CREATE TABLE " + s + "bare () INHERITS (" + s + "tagged)");
  const std::string before = dump();
  ASSERT_NE(before.find("INHERITS"), std::string::npos) << before;

  std::string rebuilt;
  for (const char* table : {"scratch", "base", "tagged", "child", "both_parents", "bare"})
    rebuilt += ddl(table);
  EXPECT_NE(rebuilt.find("CREATE UNLOGGED TABLE"), std::string::npos) << rebuilt;
  rebuild(rebuilt);
  EXPECT_EQ(dump(), before) << rebuilt;
}

}  // namespace
}  // namespace quillmere::testing
