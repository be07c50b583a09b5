/*
 * Builds the items table on the chosen engine and removes it afterwards. seed() must run first: it
 * picks a seeder, which connects, creates the test's own space and fills the table, leaving id_
 * and space_ for table(), list() and TearDown() to use. An empty space_ means that names stay
 * unqualified and there is nothing to drop.
 */
#include "items_fixture.h"

#include <unistd.h>

#include "support/mariadb_connection_config.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {

void ItemsFixture::seed(const std::string& type) {
  // Stored before seeding, so that TearDown picks the right DROP even when a seeder stops half
  // way.
  type_ = type;
  if (type == "mariadb") seed_mariadb();
  if (type == "postgresql") seed_postgres();
  if (type == "sqlite") seed_sqlite();
}

void ItemsFixture::seed_mariadb() {
  QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_MYSQL_URL");
  std::string ca;
  QM_REQUIRE_TEST_SERVER(ca, "QM_TEST_MYSQL_CA");
  const std::optional<Json> config = mariadb_connection_config(url_, ca);
  ASSERT_TRUE(config) << url_;
  // The process id keeps parallel runs apart and the counter keeps tests within one process apart,
  // as in qm_mybrowse_4711_1 and then qm_mybrowse_4711_2.
  static int counter = 0;
  space_ = "qm_mybrowse_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  id_ = connect({{"name", space_}, {"type", "mariadb"}, {"config", *config}});
  execute(id_, "CREATE DATABASE " + space_);
  execute(id_, "CREATE TABLE " + table("items") + " (id INT PRIMARY KEY, name TEXT, grp INT NOT NULL)");
  // seq_1_to_200 is a virtual table of MariaDB's Sequence engine. The remainder puts 50 rows in
  // each group from 0 to 3; row 7, for example, lands in group 3.
  execute(id_,
          "INSERT INTO " + table("items") + " SELECT seq, CONCAT('item ', seq), seq % 4 FROM seq_1_to_200");
}

void ItemsFixture::seed_postgres() {
  QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
  const std::optional<Json> config = pg_connection_config(url_);
  ASSERT_TRUE(config) << url_;
  static int counter = 0;
  space_ = "qm_browse_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  id_ = connect({{"name", space_}, {"type", "postgresql"}, {"config", *config}});
  execute(id_, "CREATE SCHEMA " + space_);
  execute(id_,
          "CREATE TABLE " + table("items") + " (id integer PRIMARY KEY, name text, grp integer NOT NULL)");
  execute(id_,
          "INSERT INTO " + table("items") + " SELECT g, 'item ' || g, g % 4 FROM generate_series(1, 200) g");
}

void ItemsFixture::seed_sqlite() {
  path_ = (dir_.path() / "shop.db").string();
  id_ = connect_sqlite(path_);
  execute(id_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, note TEXT)");
  execute(id_,
          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200) "
          "INSERT INTO items (id, name, grp, note) "
          "SELECT x, 'item ' || x, x % 4, CASE WHEN x % 10 = 0 THEN NULL ELSE 'Note' END FROM n");
  execute(id_, "CREATE TABLE nokey (a INTEGER, b TEXT)");
  execute(id_, "INSERT INTO nokey VALUES (1, 'x')");
}

void ItemsFixture::TearDown() {
  // A seeder that skipped or failed before connecting leaves id_ empty, so no statement is sent
  // without a connection.
  if (id_.empty() || space_.empty()) return;
  execute(id_, type_ == "postgresql" ? "DROP SCHEMA IF EXISTS " + space_ + " CASCADE"
                                     : "DROP DATABASE IF EXISTS " + space_);
}

std::string ItemsFixture::table(const std::string& name) const {
  return space_.empty() ? name : space_ + "." + name;
}

Json ItemsFixture::list(Json extra) {
  // Each engine names the table the way its front end sends it.
  Json args = {{"connectionId", id_}};
  if (type_ == "mariadb") args.update({{"databaseName", space_}, {"table", "items"}});
  // The schema travels inside the table argument here, while databaseName stays fixed.
  if (type_ == "postgresql") args.update({{"databaseName", "qm"}, {"table", table("items")}});
  if (type_ == "sqlite") args.update({{"databaseName", ""}, {"table", "items"}});
  // Merged last, so a key in extra replaces the default of the same name; a nested value is
  // replaced whole.
  args.update(extra);
  return ok("rows_list", args);
}

}  // namespace quillmere::testing
