/*
 * Opens, shares, refuses and closes SQLite files through the provider. The fixture tests start
 * from a handle that is already connected and bring in a second connection to the same file, while
 * the plain tests build a SqliteProvider themselves on a TempDir, so that they control what
 * connect is given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "domain/database/provider_connection_config.h"
#include "domain/database/table_list_entry.h"
#include "providers/database/factory.h"
#include "providers/database/sqlite/sqlite_provider.h"
#include "sqlite_test_db.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

TEST_F(SqliteTest, TheFactoryBuildsAConnectedSqliteProvider) {
  auto provider = handle->lock();
  EXPECT_TRUE(provider->is_connected());
  EXPECT_TRUE(provider->ping());
  EXPECT_EQ(provider->display_name(), "SQLite");
  EXPECT_EQ(provider->sql_dialect(), SqlDialect::Sqlite);
  EXPECT_EQ(provider->clone_shared(), nullptr);
  EXPECT_NE(provider->query_canceller(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(path_));
  // The file is shared with other connections, as SQLite files are.
  provider->execute_write("CREATE TABLE shared (v)", {});
  EXPECT_EQ(open_second()->lock()->list_tables(std::nullopt, false).size(), 1u);
}

// Another connection's write lock is waited for (the busy timeout) instead of failing at once.
TEST_F(SqliteTest, AWriteWaitsForAnotherConnectionsLock) {
  write("CREATE TABLE w (v)");
  const ProviderHandle other = open_second();
  other->lock()->begin_transaction();
  other->lock()->execute_write("INSERT INTO w VALUES (1)", {});
  // The commit has to come from another thread, because the insert below blocks this one until the
  // lock is gone. `other` is a separate handle, so its commit isn't held up by the waiting insert.
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other->lock()->commit_transaction();
  });
  // One changed row means the insert outlasted the 200 ms lock instead of ending with an error.
  // The count of 2 then shows that both connections' rows were kept.
  EXPECT_EQ(write("INSERT INTO w VALUES (2)"), 1u);
  release.get();
  EXPECT_EQ(read("SELECT COUNT(*) FROM w").rows.cell_json(0, 0), 2);
}

TEST(SqliteConnection, AcceptsThePathWithOrWithoutTheScheme) {
  TempDir dir;
  for (const std::string prefix : {"sqlite://", "sqlite:", ""}) {
    SqliteProvider provider;
    // The prefix lengths 9, 7 and 0 name the files db9.db, db7.db and db0.db. Each round thus has
    // to create its own file, and the exists check can't be met by an earlier one.
    const std::string path = (dir.path() / ("db" + std::to_string(prefix.size()) + ".db")).string();
    provider.connect(prefix + path);
    EXPECT_EQ(provider.execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1) << prefix;
    EXPECT_TRUE(std::filesystem::exists(path)) << prefix;
  }
}

TEST(SqliteConnection, RefusesWhatIsNoDatabase) {
  TempDir dir;
  // 4096 bytes are more than SQLite's 100-byte file header, so it is the content that is refused.
  // An empty file would be taken as a new database.
  const auto text_file = dir.write_file("notes.txt", std::string(4096, 'x'));
  SqliteProvider provider;
  expect_app_error([&] { provider.connect("sqlite://" + text_file.string()); }, AppErrorKind::CONN_001,
                   "file is not a database");
  EXPECT_FALSE(provider.is_connected());
  expect_app_error([&] { provider.connect("sqlite://" + dir.path().string()); }, AppErrorKind::CONN_001,
                   "unable to open database file");
  // A path of blanks counts as missing and gets CONN_007, a different kind from a path that can't
  // be opened.
  expect_app_error([&] { provider.connect("sqlite://  "); }, AppErrorKind::CONN_007,
                   "SQLite file path is required");
  expect_app_error([&] { provider.execute_read("SELECT 1", {}); }, AppErrorKind::CONN_008,
                   "Not connected to database");
  // Without a connection ping answers false, where a query throws CONN_008.
  EXPECT_FALSE(provider.ping());
}

TEST(SqliteConnection, KeepsTheSettingsItWasConnectedWith) {
  TempDir dir;
  SqliteProvider provider;
  ProviderConnectionConfig config;
  config.options["note"] = "kept";
  provider.connect_with_config("sqlite://" + (dir.path() / "c.db").string(), config);
  EXPECT_EQ(provider.config(), config);
  provider.disconnect();
  provider.disconnect();  // closing twice is harmless
  EXPECT_FALSE(provider.is_connected());
}

}  // namespace
}  // namespace quillmere::testing
