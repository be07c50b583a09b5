#include "services/history/history_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "support/runtime/runtime.h"

namespace quillmere {
namespace {

class CountingEmitter : public EventEmitter {
 public:
  bool emit(AppEvent event, const Json& payload) const override {
    if (event == AppEvent::HistoryUpdated && payload.is_null()) ++history_updates;
    return false;  // no window took it: that changes nothing
  }
  bool emit_json(std::string_view, const Json&) const override { return false; }
  mutable int history_updates = 0;
};

TEST(HistoryEvents, GoThroughThePoolsEmitterOnceSet) {
  Runtime runtime;
  ConnectionPool pool(factory_provider_builder("/nonexistent"), runtime_clock(runtime));
  emit_history_updated(pool);  // no emitter yet: nothing sent, nothing fails
  auto emitter = std::make_shared<CountingEmitter>();
  pool.set_emitter(emitter);
  emit_history_updated(pool);
  EXPECT_EQ(emitter->history_updates, 1);
}

}  // namespace
}  // namespace quillmere
