/*
 * Checks what record_execution() leaves behind after a statement has run: a row in the history
 * table and events for listeners. Each test uses an in-memory database and a pool whose emitter
 * keeps the events it is sent. When saving succeeds, history-updated comes before execution-log;
 * when saving is off or fails, the log event is sent alone.
 */
#include "services/history/record_execution.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/runtime/connection_pool.h"
#include "repositories/sqlite/storage.h"
#include "services/database/database_service.h"
#include "support/manual_clock.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// Keeps the name and payload of every event, in the order sent.
class OrderedEmitter : public EventEmitter {
 public:
  // The interface makes emit() const, so the list and its mutex are mutable. The lock keeps the
  // list whole if events come from several threads.
  bool emit(AppEvent event, const Json& payload) const override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(app_event_name(event)), payload);
    return true;
  }
  bool emit_json(std::string_view, const Json&) const override { return true; }
  // Returns a copy, so callers can read it after the lock is released.
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::string, Json>> events_;
};

class RecordExecution : public ::testing::Test {
 protected:
  RecordExecution() {
    pool_.set_emitter(emitter_);
    // History rows refer to a connection by foreign key, so c1 must exist before a test can save
    // one.
    storage_->lock().execute_batch(
        "INSERT INTO connections (id, name, database_type, config, created_at, updated_at) "
        "VALUES ('c1', 'c1', 'sqlite', '{}', 't', 't')");
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : emitter_->events()) names.push_back(name);
    return names;
  }

  // Returns the first history row as one text, or an empty string when there is none. quote()
  // turns NULL into the word NULL; without it a single NULL column would make the whole joined
  // text NULL.
  std::string history_row() {
    const Storage::Lock lock = storage_->lock();
    Statement statement = lock.prepare(
        "SELECT status || '|' || duration_ms || '|' || quote(error_message) || '|' || "
        "quote(rows_affected) FROM history");
    return statement.step() ? statement.text(0) : std::string();
  }

  std::shared_ptr<Storage> storage_ = Storage::open(":memory:");
  std::shared_ptr<OrderedEmitter> emitter_ = std::make_shared<OrderedEmitter>();
  ConnectionPool pool_{factory_provider_builder("/nonexistent"), std::make_shared<testing::ManualClock>()};
};

TEST_F(RecordExecution, AFailedStatementIsStoredAsAnErrorThenLoggedInThatOrder) {
  // 1999900 microseconds are 1999.9 milliseconds and must be stored as 1999: the fraction is cut,
  // not rounded up to 2000.
  record_execution(*storage_, pool_, "c1", "UPDATE t SET a = 1", whole_milliseconds(1999900us), std::nullopt,
                   std::string("syntax error"), true, std::string("tab-7"));
  EXPECT_EQ(history_row(), "error|1999|'syntax error'|NULL");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"history-updated", "execution-log"}));
  const Json log = emitter_->events().back().second;
  EXPECT_EQ(log["connectionId"], "c1");
  EXPECT_EQ(log["tabId"], "tab-7");
  EXPECT_EQ(log["statementType"], "UPDATE");
  EXPECT_EQ(log["isError"], true);
  EXPECT_EQ(log["executionTimeMs"], 1999);
  EXPECT_EQ(log["errorMessage"], "syntax error");
  // The key is present with a null value rather than missing.
  EXPECT_TRUE(log["database"].is_null());
  // The order of the keys is part of the check. Sorted keys would put connectionId first instead
  // of id.
  std::vector<std::string> keys;
  for (const auto& [key, value] : log.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "connectionId", "tabId", "statement", "statementType",
                                            "database", "isError", "executionTimeMs", "rowCount",
                                            "rowsAffected", "errorMessage", "timestamp"}));
}

TEST_F(RecordExecution, WithoutSavingOnlyTheLogIsSent) {
  // The false argument turns saving off, so neither the row nor history-updated may appear. For a
  // SELECT the count 3 goes to rowCount and rowsAffected stays null.
  record_execution(*storage_, pool_, "c1", "SELECT 1", 5ms, 3, std::nullopt, false, std::nullopt);
  EXPECT_EQ(history_row(), "");
  EXPECT_EQ(event_names(), std::vector<std::string>{"execution-log"});
  EXPECT_EQ(emitter_->events().back().second["rowCount"], 3);
  EXPECT_TRUE(emitter_->events().back().second["rowsAffected"].is_null());
  EXPECT_EQ(emitter_->events().back().second["isError"], false);
}

TEST_F(RecordExecution, AFailedHistoryInsertStillSendsTheLog) {
  // The history row of an unknown connection breaks its foreign key.
  record_execution(*storage_, pool_, "unknown", "SELECT 1", 1ms, std::nullopt, std::nullopt, true,
                   std::nullopt);
  // The failed insert must not escape as an exception, and history-updated is skipped because
  // nothing was stored.
  EXPECT_EQ(history_row(), "");
  EXPECT_EQ(event_names(), std::vector<std::string>{"execution-log"});
}

TEST_F(RecordExecution, ASuccessStoresItsCountsAndNothingIsSentWithoutAnEmitter) {
  // This pool never gets an emitter, and the call must still store its row. The count 4 of the
  // DELETE lands in rows_affected, and a missing error message is stored as NULL.
  ConnectionPool silent{factory_provider_builder("/nonexistent"), std::make_shared<testing::ManualClock>()};
  record_execution(*storage_, silent, "c1", "DELETE FROM t", 12ms, 4, std::nullopt, true, std::nullopt);
  EXPECT_EQ(history_row(), "success|12|NULL|4");
  EXPECT_TRUE(emitter_->events().empty());
}

TEST_F(RecordExecution, PasswordsTypedInTheStatementAreNeitherStoredNorLogged) {
  // The password appears twice, in the statement and again in the error text that quotes it, and
  // both must be masked.
  record_execution(*storage_, pool_, "c1", "CREATE ROLE r LOGIN PASSWORD 'hunter2'", 3ms, std::nullopt,
                   std::string("role \"r\" exists (PASSWORD 'hunter2')"), true, std::nullopt);
  const Json log = emitter_->events().back().second;
  EXPECT_EQ(log["statement"], "CREATE ROLE r LOGIN PASSWORD '***'");
  EXPECT_EQ(log["errorMessage"], "role \"r\" exists (PASSWORD '***')");
  const Storage::Lock lock = storage_->lock();
  // Reads the stored row as well, since a masked event says nothing about what was written to the
  // table.
  Statement stored = lock.prepare("SELECT sql || '|' || error_message FROM history");
  ASSERT_TRUE(stored.step());
  EXPECT_EQ(stored.text(0), "CREATE ROLE r LOGIN PASSWORD '***'|role \"r\" exists (PASSWORD '***')");
}

}  // namespace
}  // namespace quillmere
