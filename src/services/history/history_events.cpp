/*
 * Forwards history events to the emitter held by the connection pool, and does nothing while the
 * pool has none.
 */
#include "services/history/history_events.h"

#include <nlohmann/json.hpp>

#include "domain/events/event_emitter.h"
#include "providers/database/runtime/connection_pool.h"

namespace quillmere {

void emit_history_updated(const ConnectionPool& pool) {
  if (const auto emitter = pool.emitter()) emitter->emit(AppEvent::HistoryUpdated, nullptr);
}

void emit_execution_log(const ConnectionPool& pool, StatementResult entry,
                        std::optional<std::string> tab_id) {
  // Replaces any tab id the entry already had; an empty `tab_id` clears it.
  entry.tab_id = std::move(tab_id);
  if (const auto emitter = pool.emitter()) {
    emitter->emit(AppEvent::ExecutionLogged, statement_result_to_json(entry));
  }
}

}  // namespace quillmere
