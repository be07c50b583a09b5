#pragma once

#include <memory>

#include "domain/database/query_canceller.h"

namespace quillmere {

class OracleStatementRegistry;

// Cancels a tracked Oracle statement through the provider's statement registry, without any of
// the provider's locks (the running statement holds them). A query still waiting for its turn is
// marked so the worker thread refuses it; a running one is broken once (however many cancels
// arrive) and the cancel waits up to the registry's cancel wait for the outcome the worker
// thread publishes. Never throws. Its stop_all (the first step of a close) breaks whatever call the
// worker is in, tracked or not, and the worker starts no further call.
class OracleQueryCanceller : public QueryCanceller {
 public:
  explicit OracleQueryCanceller(std::shared_ptr<OracleStatementRegistry> registry)
      : registry_(std::move(registry)) {}
  CancelReport cancel(const QueryId& query_id) override;
  void stop_all() override;

 private:
  std::shared_ptr<OracleStatementRegistry> registry_;
};

}  // namespace quillmere
