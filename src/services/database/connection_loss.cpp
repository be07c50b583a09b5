/*
 * Settles a provider error in two ordered steps: a requested probe may change the error, and the
 * loss check then judges the outcome, so a CONN_011 that needed no probe counts too.
 */
#include "services/database/connection_loss.h"

#include "providers/database/runtime/liveness_probe.h"
#include "providers/database/runtime/pool_status.h"

namespace quillmere {

AppError probe_on_connection_error(ConnectionPool& pool, const std::string& connection_id, AppError error) {
  if (error_requests_liveness_probe(error)) {
    error = resolve_liveness_error(std::move(error), probe_connection_liveness(pool, connection_id));
  }
  if (error.is(AppErrorKind::CONN_011)) pool_mark_connection_lost(pool, connection_id, error.message());
  return error;
}

}  // namespace quillmere
