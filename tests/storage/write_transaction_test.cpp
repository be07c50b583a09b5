// Several connections to one application database (as several processes have) write at once: a
// write transaction that reads before it writes must wait its turn, never fail "database is locked".
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "domain/connections/connection_forms.h"
#include "repositories/connections/connection_repository.h"
#include "repositories/connections/group_repository.h"
#include "storage_test_util.h"
#include "support/error/app_error.h"
#include "support/error/app_error_format.h"
#include "support/time/utc_datetime.h"

namespace quillmere::testing_storage {
namespace {

TEST(WriteTransactions, ConcurrentWritersWaitInsteadOfFailing) {
  TempDir dir;
  const auto path = dir.path() / "quillmere.db";
  constexpr int kWriters = 4;
  constexpr int kEach = 20;
  std::vector<std::shared_ptr<Storage>> storages;
  // The file is not synced at each commit: what is tested is the lock protocol, and under a busy
  // disk 160 synced commits can keep one writer waiting past the 5 s busy limit, which is the
  // limit's answer, not the fault looked for (a writer refused at once).
  for (int i = 0; i < kWriters; ++i) {
    storages.push_back(open_quietly(path));
    exec(*storages.back(), "PRAGMA synchronous = OFF");
  }
  std::vector<std::string> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      try {
        for (int i = 0; i < kEach; ++i) {
          ConnectionRowValues values;
          values.name = "c" + std::to_string(w) + "-" + std::to_string(i);
          values.type = DatabaseType::Sqlite;
          values.config.type = DatabaseType::Sqlite;
          repo_insert_connection(*storages[w], values.name, values, utc_now());
          GroupFormData group;
          group.name = values.name;
          repo_create_group(*storages[w], group);
        }
      } catch (const AppError& e) {
        failures[w] = app_error_fmt(e);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  // Each append read the level's highest order under the write lock: no two share a value.
  for (const char* table : {"connections", "connection_groups"}) {
    const auto orders = column(*storages[0], std::string("SELECT order_index FROM ") + table);
    EXPECT_EQ(orders.size(), std::size_t{kWriters * kEach}) << table;
    EXPECT_EQ(std::set<std::string>(orders.begin(), orders.end()).size(), orders.size()) << table;
  }
}

}  // namespace
}  // namespace quillmere::testing_storage
