/*
 * Pins the wire format of events by comparing names and JSON text exactly. Sample structs are
 * filled in, turned into JSON by their own converters and emitted through a HostEventEmitter into
 * the window of an in-process app, which records what arrives. The recorded events are then
 * matched by position with the table that sent them, so the table's order is also the expected
 * order of delivery.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/host_event_emitter.h"
#include "domain/connections/connection_runtime.h"
#include "domain/events/export_progress.h"
#include "domain/events/statement_result.h"
#include "support/in_process_app.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The payloads of the events the core sends, each through the program's own emitter to a window,
// as the front end receives them.
TEST(EventPayloads, NamesAndPayloadsAsDelivered) {
  InProcessApp app;
  const app::HostEventEmitter emitter(app.handle());
  // 1704067200 seconds after the epoch is 2024-01-01T00:00:00Z. The three timestamps differ in
  // their fractions on purpose: 120ms prints as .120, 450us as .000450 and 7ns as .000000007.
  const UtcDateTime at = UtcDateTime{} + 1704067200s + 120ms;

  ConnectionStatusEvent status;
  status.connection_id = "c1";
  status.state = ConnectionState::Connected;
  status.state_version = 3;
  status.attempt = 1;
  status.origin = StatusOrigin::User;
  status.timestamp = at;
  // The copy differs only in its two optional fields. Unset in the first event, they are left out
  // of its payload altogether rather than sent as null.
  ConnectionStatusEvent leased = status;
  leased.lease_expiry = UtcDateTime{} + 1704067200s + 450us;
  leased.error_message = "boom";

  // Here the fields left unset, such as tabId and rowCount, do appear in the payload, as null.
  StatementResult entry;
  entry.id = "e1";
  entry.connection_id = "c1";
  entry.statement = "SELECT 1";
  entry.statement_type = StatementType::Query;
  entry.timestamp = UtcDateTime{} + 1704067200s + 7ns;

  // The senders capture the structs and the emitter by reference and run only in the loop below,
  // so those must outlive the table.
  struct Case {
    std::string name;
    std::function<void()> send;
    std::string payload;
  };
  const Case cases[] = {
      {"conn://status",
       [&] { emitter.emit(AppEvent::StatusChanged, connection_status_event_to_json(status)); },
       R"({"connectionId":"c1","state":"connected","stateVersion":3,"attempt":1,"origin":"user",)"
       R"("ts":"2024-01-01T00:00:00.120Z"})"},
      {"conn://status",
       [&] { emitter.emit(AppEvent::StatusChanged, connection_status_event_to_json(leased)); },
       R"({"connectionId":"c1","state":"connected","stateVersion":3,"leaseExpiry":"2024-01-01T00:00:00.000450Z",)"
       R"("attempt":1,"origin":"user","ts":"2024-01-01T00:00:00.120Z","errorMessage":"boom"})"},
      {"execution-log", [&] { emitter.emit(AppEvent::ExecutionLogged, statement_result_to_json(entry)); },
       R"({"id":"e1","connectionId":"c1","tabId":null,"statement":"SELECT 1","statementType":"QUERY",)"
       R"("database":null,"isError":false,"executionTimeMs":null,"rowCount":null,"rowsAffected":null,)"
       R"("errorMessage":null,"timestamp":"2024-01-01T00:00:00.000000007Z"})"},
      {"history-updated", [&] { emitter.emit(AppEvent::HistoryUpdated, Json(nullptr)); }, "null"},
      {"export://progress",
       [&] {
         emit_export_progress(emitter, {1000, 1250, "query_result"});
       },
       R"({"rowsExported":1000,"totalRows":1250,"tableName":"query_result"})"},
  };
  for (const Case& c : cases) c.send();
  const std::vector<RecordedEvent> events = app.window().events();
  // A fatal check, because the loop below indexes the table by event number and a surplus event
  // would read past its end.
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, cases[i].name);
    // Comparing the dumped text also pins the order of the keys, which comparing parsed values
    // could miss.
    EXPECT_EQ(events[i].payload.dump(), cases[i].payload) << cases[i].name;
  }
}

}  // namespace
}  // namespace quillmere::testing
