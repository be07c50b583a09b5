#include "app/periodic_tasks.h"

#include <chrono>

#include "providers/database/runtime/query_auto_timeout.h"
#include "services/services.h"
#include "services/sessions/session_service.h"
#include "support/runtime/runtime.h"

namespace quillmere::app {

void start_periodic_tasks(Runtime& runtime, const std::shared_ptr<services::Services>& services) {
  using std::chrono::seconds;
  // The timers keep themselves alive for the life of the runtime; nothing stops them. Idle
  // sessions go first, so their queries are cancelled as session work, not as time-outs.
  runtime.every(seconds(600),
                [sessions = services->sessions] { sessions->close_idle_sessions(seconds(1800)); });
  query_auto_timeout_task(services->query_tracker, runtime, seconds(60), seconds(300));
}

}  // namespace quillmere::app
