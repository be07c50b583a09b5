/*
 * Classifies statements and obtains their plans through a leased provider. Both plan paths turn
 * away a script of several statements before asking for a plan, and the measuring path also
 * demands a read-only classification, because it executes the text. Its checks and the run share
 * one lease.
 */
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"
#include "support/sql/script_splitter.h"

namespace quillmere {
namespace {

// A plan is of one statement; a script would have the server run (analyze) or plan only a part.
void require_one_statement(const DatabaseProvider& provider, const std::string& sql) {
  std::size_t count = 0;
  try {
    count = split_sql_script(sql, sql_style_of(provider.sql_dialect())).size();
  } catch (const AppError&) {
    count = 2;  // a script the splitter cannot cut is no single statement either
  }
  // A count of 0 passes as well, leaving text without any statement to the provider.
  if (count > 1) throw AppError(AppErrorKind::VALID_001, "Explain accepts a single statement");
}

}  // namespace

StatementClassification DatabaseService::classify(const std::string& connection_id, const std::string& sql) {
  // The temporary lease lives until the end of the full expression, so it covers the
  // classification.
  return lease_connection(*pool_, connection_id, {CallClass::CoreRead})->classify_statement(sql);
}

ExplainResult DatabaseService::explain(const std::string& connection_id, const std::string& sql) {
  ProviderHandle handle = pool_get_provider(*pool_, connection_id);
  ProviderLease provider = lease_provider(handle, {CallClass::UserStatement});
  return explain_held(*provider.held(), sql);
}

// For callers that already hold the provider's lock: it takes no lease of its own.
ExplainResult DatabaseService::explain_held(ProviderLock& held, const std::string& sql) {
  require_one_statement(*held, sql);
  return held->explain(sql);
}

ExplainResult DatabaseService::explain_analyze(const std::string& connection_id, const std::string& sql) {
  ProviderHandle handle = pool_get_provider(*pool_, connection_id);
  ProviderLease provider = lease_provider(handle, {CallClass::UserStatement});
  // Runs before the classification, so that the read-only answer is about one statement and not a
  // script.
  require_one_statement(*provider, sql);
  if (!provider->classify_statement(sql).is_read_only) {
    throw AppError(
        AppErrorKind::RES_003,
        "Run + measure (EXPLAIN ANALYZE) executes the query, so it is only allowed for read-only statements");
  }
  return provider->explain_analyze(sql);
}

}  // namespace quillmere
