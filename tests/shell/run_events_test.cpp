#include "app/run_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "host/app.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "support/fake_provider.h"
#include "support/runtime/runtime.h"

namespace quillmere::testing {
namespace {

class RunEvents : public ::testing::Test {
 protected:
  RunEvents()
      : registry_({fake_provider_registration(DatabaseType::Postgresql, script_)}),
        pool_(std::make_shared<ConnectionPool>(factory_provider_builder("/nonexistent", registry_),
                                               runtime_clock(runtime_))) {
    app_->handle().manage(pool_);
  }

  void connect(const std::string& id) {
    StoredConnectionEntry entry;
    entry.connection_string = "postgres://u:p@127.0.0.1:5432/" + id;
    pool_build_entry(*pool_, id, entry, nullptr);
  }

  int calls(const std::string& call) {
    const auto all = script_->calls_snapshot();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }

  Runtime runtime_;
  std::shared_ptr<FakeProviderScript> script_ = std::make_shared<FakeProviderScript>();
  ProviderRegistry registry_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<host::App> app_ = host::App::create();
};

TEST_F(RunEvents, ExitDisconnectsEveryLiveConnection) {
  for (const char* id : {"a", "b", "c"}) connect(id);
  app::handle_run_event(app_->handle(), runtime_, app::RunEvent::ExitRequested);
  EXPECT_EQ(calls("disconnect"), 3);
  for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(pool_->has_live(id)) << id;

  // A second exit finds nothing to disconnect.
  app::handle_run_event(app_->handle(), runtime_, app::RunEvent::ExitRequested);
  EXPECT_EQ(calls("disconnect"), 3);
}

// A connection whose provider stays busy cannot hold the exit for more than the bound.
TEST_F(RunEvents, ExitDoesNotWaitForAHungConnectionForever) {
  connect("busy");
  connect("idle");
  const ProviderHandle busy = pool_->live_entry("busy")->handle;
  auto held = std::make_shared<std::optional<ProviderLock>>(busy->lock());

  app::handle_run_event(app_->handle(), runtime_, app::RunEvent::ExitRequested);
  EXPECT_EQ(calls("disconnect"), 1) << "the idle connection is disconnected, the busy one waits";

  held->reset();  // the statement ends; its disconnect then goes through
  for (int i = 0; i < 200 && calls("disconnect") < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(calls("disconnect"), 2);
}

TEST_F(RunEvents, ReadyStartsTheHeartbeat) {
  connect("a");
  app::handle_run_event(app_->handle(), runtime_, app::RunEvent::Ready);
  for (int i = 0; i < 300 && calls("ping") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(calls("ping"), 1);
}

}  // namespace
}  // namespace quillmere::testing
