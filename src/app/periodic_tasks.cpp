#include "app/periodic_tasks.h"

#include <chrono>

#include "providers/database/utils/query_auto_timeout.h"
#include "services/services.h"
#include "support/runtime/runtime.h"

namespace quillmere::app {

void start_periodic_tasks(Runtime& runtime, const std::shared_ptr<services::Services>& services) {
  using std::chrono::seconds;
  // The timer keeps itself alive for the life of the runtime; nothing stops it.
  query_auto_timeout_task(services->query_tracker, runtime, seconds(60), seconds(300));
}

}  // namespace quillmere::app
