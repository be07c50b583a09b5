#include "services/history/history_events.h"

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/utils/connection_pool.h"

namespace quillmere {

void emit_history_updated(const ConnectionPool& pool) {
  if (const auto emitter = pool.emitter()) emitter->emit(AppEvent::HistoryUpdated, nullptr);
}

}  // namespace quillmere
