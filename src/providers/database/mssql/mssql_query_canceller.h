#pragma once

#include <memory>

#include "domain/database/query_canceller.h"

namespace quillmere {

class MssqlRequestRegistry;

// cancel_query over the provider's request registry, without the provider's locks; shared by
// the provider and its clones.
class MssqlQueryCanceller : public QueryCanceller {
 public:
  explicit MssqlQueryCanceller(std::shared_ptr<MssqlRequestRegistry> registry)
      : registry_(std::move(registry)) {}
  CancelReport cancel(const QueryId& query_id) override;

 private:
  std::shared_ptr<MssqlRequestRegistry> registry_;
};

// Finds the request and cancels it; blocks for at most the ack deadline. Never throws.
CancelReport mssql_cancel_query(MssqlRequestRegistry& registry, const QueryId& query_id);

}  // namespace quillmere
