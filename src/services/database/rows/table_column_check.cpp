/*
 * Checks the column names a row command was given against the table's own columns and throws for
 * the first one missing. A short lease on the provider settles whether the engine is SQL, whether
 * a transaction is open and how names compare. The names then come from the column registry, or
 * from the provider when the registry has none. A miss in the first answer leads to a refreshed
 * load, and only a miss there too is refused.
 */
#include "services/database/rows/table_column_check.h"

#include <algorithm>
#include <optional>

#include "domain/database/column_info.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/provider_lease.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Folds only the bytes A to Z, so "UserID" becomes "userid" while the bytes of a multi-byte UTF-8
// letter stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void refuse_unknown_columns(DatabaseService& service, const std::string& connection_id,
                            const std::string& database, const std::string& table,
                            const std::vector<std::string>& columns) {
  if (columns.empty()) return;
  const ProviderHandle handle = pool_get_provider(service.pool(), connection_id);
  bool in_transaction = false;
  bool exact = true;
  {
    // The lease lives only in this block; the loads below run after it has ended, and the provider
    // fallback takes a lease of its own.
    ProviderLease provider = lease_provider(handle, core_read_terms(service.pool(), connection_id));
    if (!provider->is_sql()) return;
    in_transaction = provider.pinned();
    const SqlDialect dialect = provider->sql_dialect();
    exact = dialect == SqlDialect::Postgres || dialect == SqlDialect::Oracle;
  }
  // Both the table's names and the requested ones must pass through this before they are compared:
  // "ID" matches "id" where `exact` is false and misses it where it is true.
  const auto key = [&](const std::string& name) { return exact ? name : ascii_lower(name); };
  // Metadata read inside a transaction may show uncommitted columns: it stays in this call.
  const TableContext context{database, table,
                             in_transaction ? std::make_shared<MetadataLoadScope>() : nullptr};
  // The source is registered before the registry is first asked for this connection's metadata.
  column_registry_register_source(service.registry(), service.pool_ptr(), connection_id);
  const auto known = [&](bool refresh) {
    std::vector<std::string> names;
    const ColumnMetadataResult loaded =
        column_registry_get_or_load(service.registry(), connection_id, context, refresh);
    // Missing and empty descriptors are treated alike: both fall back to the provider's column
    // list, on the refreshed pass as well.
    if (loaded.metadata.descriptors && !loaded.metadata.descriptors->empty()) {
      for (const auto& entry : *loaded.metadata.descriptors) names.push_back(key(entry.first));
    } else {
      for (const ColumnInfo& column : lease_provider(handle, core_read_terms(service.pool(), connection_id))
                                          ->get_table_columns(database, table))
        names.push_back(key(column.name));
    }
    return names;
  };
  // Returns the name as the caller wrote it, not its folded form, so the error message shows what
  // was sent.
  const auto first_unknown = [&](const std::vector<std::string>& names) -> std::optional<std::string> {
    for (const std::string& column : columns) {
      if (std::find(names.begin(), names.end(), key(column)) == names.end()) return column;
    }
    return std::nullopt;
  };
  std::vector<std::string> names = known(false);
  // The usual case ends here with a single load; an empty list gives nothing to compare with, so
  // it refuses nothing.
  if (names.empty() || !first_unknown(names)) return;
  // With cached names {id, name} and a request for "email" added since, the first pass misses it
  // and this refreshed load finds it.
  names = known(true);
  if (names.empty()) return;
  if (const std::optional<std::string> unknown = first_unknown(names)) {
    throw AppError(AppErrorKind::VALID_001, "Column '" + *unknown + "' does not exist in table '" + table +
                                                "'; check the column name and try again");
  }
}

}  // namespace quillmere
