#pragma once

#include <string>
#include <vector>

#include "browsing_app.h"

namespace quillmere::testing {

// The browsing commands' shared data on one engine: a connection through the real connect flow and
// a table `items` of 200 rows (id the key, name 'item N', grp N % 4), in a database (MariaDB) or
// schema (PostgreSQL) of the test's own, or in a file of its own (SQLite, where `items` also has a
// `note`, null on every tenth row, beside a table `nokey` without a key).
class ItemsFixture : public BrowsingApp {
 protected:
  // `type` is "mariadb", "postgresql" or "sqlite"; a server engine skips when its server is not set.
  void seed(const std::string& type);
  void TearDown() override;

  // The name statements use for a table beside `items`.
  std::string table(const std::string& name) const;
  // rows_list of `items` with the arguments in `extra`.
  Json list(Json extra);
  std::vector<Json> ids(Json extra) { return column_of(list(std::move(extra)), "id"); }

  std::string type_;
  std::string space_;  // the test's database or schema; empty on SQLite
  std::string url_;    // the server's URL; empty on SQLite
  std::string path_;   // the SQLite file
  std::string id_;     // the connection

 private:
  void seed_mariadb();
  void seed_postgres();
  void seed_sqlite();
};

}  // namespace quillmere::testing
