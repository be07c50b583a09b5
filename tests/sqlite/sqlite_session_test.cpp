#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/database/explain_result.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "providers/database/sqlite/sqlite_provider.h"
#include "sqlite_test_db.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// What one command leaves on the connection is gone for the next, whether the command set it
// alone or among other statements, and whether it succeeded or failed afterwards.
TEST_F(SqliteTest, NoSessionStateReachesTheNextCommand) {
  struct Case {
    const char* change;
    const char* probe;
    Json fresh;
  };
  const Case cases[] = {
      {"PRAGMA foreign_keys = OFF", "PRAGMA foreign_keys", 1},
      {"PRAGMA recursive_triggers = 1", "PRAGMA recursive_triggers", 0},
      {"PRAGMA main.cache_size = 7", "PRAGMA cache_size", -2000},
      {"CREATE TEMP TABLE leak (v)", "SELECT count(*) FROM temp.sqlite_master", 0},
      {"CREATE TABLE temp.leak (v)", "SELECT count(*) FROM temp.sqlite_master", 0},
      {"CREATE TEMP VIEW leak AS SELECT 1", "SELECT count(*) FROM temp.sqlite_master", 0},
      {"ATTACH ':memory:' AS side", "SELECT count(*) FROM pragma_database_list WHERE name = 'side'", 0},
      {"SELECT 1; PRAGMA foreign_keys = OFF; SELECT 2", "PRAGMA foreign_keys", 1},
      {"PRAGMA foreign_keys = OFF; SELECT * FROM no_such_table", "PRAGMA foreign_keys", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // The failing case fails after its change.
    const auto change = [&](const std::function<void()>& run) {
      try {
        run();
      } catch (const AppError&) {
      }
    };
    change([&] { write(c.change); });
    EXPECT_EQ(read(c.probe).rows.cell_json(0, 0), c.fresh);
    // The tracked and streamed paths reset the same way.
    auto provider = handle->lock();
    change([&] { provider->execute_write_tracked(std::string("q"), c.change, {}); });
    std::vector<QueryResult> chunks;
    provider->execute_read_streaming(
        c.probe, {}, 10, [&](QueryResult chunk) { chunks.push_back(std::move(chunk)); }, std::string("s"));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].rows.cell_json(0, 0), c.fresh);
  }
}

// Inside a transaction the state is the transaction's to use; it goes when the transaction ends,
// and the data the transaction committed stays.
TEST_F(SqliteTest, SessionStateLastsUntilTheTransactionEnds) {
  write("CREATE TABLE kept (v)");
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    auto provider = handle->lock();
    provider->begin_transaction();
    provider->execute_write("CREATE TEMP TABLE scratch (v)", {});
    provider->execute_write("INSERT INTO scratch VALUES (1)", {});
    provider->execute_write("INSERT INTO kept SELECT v FROM scratch", {});
    EXPECT_EQ(provider->execute_read("SELECT count(*) FROM scratch", {}).rows.cell_json(0, 0), 1);
    if (commit) {
      provider->commit_transaction();
    } else {
      provider->rollback_transaction();
    }
    EXPECT_EQ(provider->execute_read("SELECT count(*) FROM temp.sqlite_master", {}).rows.cell_json(0, 0), 0);
    EXPECT_FALSE(provider->is_in_transaction());
  }
  EXPECT_EQ(read("SELECT count(*) FROM kept").rows.cell_json(0, 0), 1);
}

// A read-only connection that is reset keeps refusing writes.
TEST(SqliteSession, AResetReadOnlyConnectionStaysReadOnly) {
  TempDir dir;
  const std::string path = (dir.path() / "ro.db").string();
  SqliteProvider writer;
  writer.connect("sqlite://" + path);
  writer.execute_write("CREATE TABLE t (v)", {});
  ProviderConnectionConfig config;
  config.read_only = true;
  SqliteProvider reader(config);
  reader.connect_with_config("sqlite://" + path, config);
  reader.execute_write("PRAGMA cache_size = 9", {});
  EXPECT_THROW(reader.execute_write("INSERT INTO t VALUES (1)", {}), AppError);
  EXPECT_EQ(writer.execute_read("SELECT count(*) FROM t", {}).rows.cell_json(0, 0), 0);
}

// A value or a result beyond the connection's caps is refused naming the cap, on every read path;
// what fits is read whole, and the connection goes on.
TEST(SqliteReplyCaps, AReadOverACapIsRefusedNamingIt) {
  TempDir dir;
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  config.max_result_bytes = 64 * 1024;
  SqliteProvider provider(config);
  provider.connect_with_config("sqlite://" + (dir.path() / "caps.db").string(), config);
  const std::string value_error =
      "A SQLite value is larger than the connection's value cap (1000 bytes): select a part of it "
      "(substr), or raise maxValueBytes in the connection's options";
  const std::string result_error =
      "The SQLite result is larger than the connection's result cap (65536 bytes): select fewer rows or "
      "columns, or raise maxResultBytes in the connection's options";
  const std::string many_rows =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) "
      "SELECT x, printf('%.100c', 'y') FROM c";
  struct Case {
    std::string sql;
    const std::string* error;
  };
  const Case cases[] = {
      {"SELECT zeroblob(1001)", &value_error},
      {"SELECT printf('%.1001c', 'x')", &value_error},
      {"SELECT zeroblob(1000), printf('%.1000c', 'x')", nullptr},
      {many_rows, &result_error},
      {many_rows + " LIMIT 300", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::function<void()> paths[] = {
        [&] { provider.execute_read(c.sql, {}); },
        [&] { provider.execute_read_tracked("q", c.sql, {}); },
    };
    for (const auto& path : paths) {
      if (c.error) {
        expect_app_error(path, AppErrorKind::QUERY_001, *c.error);
      } else {
        EXPECT_NO_THROW(path());
      }
    }
  }
  // A streamed read holds one chunk at a time: the cap bounds each chunk, not the whole.
  std::size_t rows = 0;
  provider.execute_read_streaming(
      many_rows, {}, 100, [&](QueryResult chunk) { rows += chunk.rows.size(); }, std::nullopt);
  EXPECT_EQ(rows, 2000u);
  expect_app_error(
      [&] {
        provider.execute_read_streaming(
            many_rows, {}, 1000, [](QueryResult) {}, std::nullopt);
      },
      AppErrorKind::QUERY_001, result_error);
  EXPECT_EQ(provider.execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
}

// A plan's rows count against the same caps: a step naming a long table name is a value past the
// value cap, many steps a result past the result cap.
TEST(SqliteReplyCaps, APlanOverACapIsRefusedNamingIt) {
  TempDir dir;
  ProviderConnectionConfig config;
  config.max_value_bytes = 1000;
  config.max_result_bytes = 4096;
  SqliteProvider provider(config);
  provider.connect_with_config("sqlite://" + (dir.path() / "plan_caps.db").string(), config);
  const std::string long_name = std::string(1001, 'w'), name = std::string(200, 'n');
  provider.execute_write("CREATE TABLE " + long_name + " (a)", {});
  provider.execute_write("CREATE TABLE " + name + " (a)", {});
  const auto scans = [&](int count) {
    std::string sql = "SELECT a FROM " + name;
    for (int i = 1; i < count; ++i) sql += " UNION ALL SELECT a FROM " + name;
    return sql;
  };
  const struct {
    std::string sql;
    const char* error;  // none: the plan is read
  } cases[] = {
      {"SELECT a FROM " + long_name,
       "A SQLite value is larger than the connection's value cap (1000 bytes): select a part of it "
       "(substr), or raise maxValueBytes in the connection's options"},
      {scans(30),
       "The SQLite result is larger than the connection's result cap (4096 bytes): select fewer rows or "
       "columns, or raise maxResultBytes in the connection's options"},
      {scans(10), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    if (c.error) {
      expect_app_error([&] { provider.explain(c.sql); }, AppErrorKind::QUERY_001, c.error);
    } else {
      EXPECT_NE(provider.explain(c.sql).raw.find(name), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quillmere::testing
