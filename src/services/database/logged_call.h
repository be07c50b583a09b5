#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "domain/database/provider_handle.h"
#include "providers/database/runtime/cancel_token.h"

namespace quillmere {

class ConnectionPool;

// What one metadata call puts into its execution-log entry. The call may fill in the label (some
// labels come from the provider) and the row count before it returns.
struct LoggedCall {
  std::string label;
  std::optional<std::string> database;
  std::optional<std::string> tab_id;
  std::optional<std::int64_t> row_count;
  // Set for a read that a cancel may abandon: once it has fired, the read's outcome goes to
  // nobody, so no entry is sent for it.
  std::optional<CancelToken> abandoned;
};

// The shape of every logged metadata call of the browsing commands: the connection's provider
// from the pool (a failure is thrown as it is, with no entry), then `call` (which locks the
// handle itself, as long as it needs), then one "execution-log" entry under the call's label
// timed from before the pool lookup, with the error's display form on failure. A failure is then
// passed through the connection-loss check when `probe_failure` is set, so the entry keeps the
// provider's own error while the caller may get CONN_011.
void run_logged_call(ConnectionPool& pool, const std::string& connection_id, LoggedCall log,
                     const std::function<void(const ProviderHandle&, LoggedCall&)>& call,
                     bool probe_failure = true);

}  // namespace quillmere
