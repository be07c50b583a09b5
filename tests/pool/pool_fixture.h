/*
 * Shared base for the pool tests: a connection pool whose fake providers all follow one script,
 * with a manual clock and an emitter that records status events. A test sets results on the
 * script, drives the pool through its functions or by advancing the clock, then reads the runtime
 * records, the recorded events and the script's list of calls.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/events/event_emitter.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/pool_status.h"
#include "support/fake_provider.h"
#include "support/manual_clock.h"

namespace quillmere::testing {

// Keeps every status event the pool sends.
class RecordingEmitter : public EventEmitter {
 public:
  bool emit(AppEvent event, const Json& payload) const override {
    std::lock_guard lock(mutex_);
    if (event == AppEvent::StatusChanged) events_.push_back(payload);
    return true;
  }
  bool emit_json(std::string_view, const Json&) const override { return true; }

  // Returns a copy, so the caller can read it without the lock while more events arrive.
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  Json last() const {
    // With nothing sent the result is null, so a test that looks up a key in it fails its
    // comparison instead of reading from an empty vector.
    std::lock_guard lock(mutex_);
    return events_.empty() ? Json() : events_.back();
  }

 private:
  // Mutable because emit is const in the interface and still has to record.
  mutable std::mutex mutex_;
  mutable std::vector<Json> events_;
};

// A pool over the real factory whose PostgreSQL kind builds scripted fakes, on a manual clock.
class PoolTest : public ::testing::Test {
 protected:
  explicit PoolTest(PoolOptions options = {})
      : registry_({fake_provider_registration(DatabaseType::Postgresql, script_)}),
        pool_(std::make_shared<ConnectionPool>(factory_provider_builder("/nonexistent", registry_), clock_,
                                               options)) {
    pool_->set_emitter(emitter_);
  }

  static StoredConnectionEntry entry(std::string address = "postgres://u:p@127.0.0.1:5432/db") {
    StoredConnectionEntry stored;
    stored.connection_string = std::move(address);
    return stored;
  }

  void connect(const std::string& id) { pool_build_entry(*pool_, id, entry(), nullptr); }

  // A missing record fails the test but yields a default one, so the caller can carry on.
  ConnectionRuntimeInfo record(const std::string& id) {
    auto info = pool_runtime_state_get(*pool_, id);
    EXPECT_TRUE(info) << id;
    return info.value_or(ConnectionRuntimeInfo{});
  }

  int count_calls(const std::string& call) {
    auto calls = script_->calls_snapshot();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  // Members are initialised in this order: the registry takes the script, and the pool takes the
  // registry and the clock, so pool_ must stay last.
  std::shared_ptr<FakeProviderScript> script_ = std::make_shared<FakeProviderScript>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  ProviderRegistry registry_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace quillmere::testing
