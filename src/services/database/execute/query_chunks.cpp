/*
 * Streams a statement's rows to a callback in chunks sized by a setting. The size is read from
 * storage before the provider is leased, and the lease then lasts until the streaming call
 * returns.
 */
#include "services/database/execute/query_chunks.h"

#include <algorithm>

#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "providers/database/runtime/provider_lease.h"
#include "repositories/settings/settings_lookup.h"
#include "services/database/database_service.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

constexpr std::size_t kDefaultChunkRows = 1000;
constexpr std::size_t kMinChunkRows = 100;
constexpr std::size_t kMaxChunkRows = 50000;

}  // namespace

// A stored 20 gives 100, 70000 gives 50000, and text that does not parse gives 1000; a bad setting
// never fails the export.
std::size_t export_chunk_size(Storage& storage) {
  std::uint64_t rows = kDefaultChunkRows;
  try {
    if (auto setting = settings_get_value(storage, "export.chunk_size")) {
      rows = setting_as_unsigned(setting->value).value_or(kDefaultChunkRows);
    }
  } catch (const AppError&) {
    // An unreadable setting behaves as its default.
  }
  // Clamping happens in 64 bits, before the cast, so a huge setting cannot wrap where size_t is
  // narrower.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(rows, kMinChunkRows, kMaxChunkRows));
}

void stream_query_chunks(DatabaseService& service, const std::string& connection_id, const std::string& sql,
                         const ChunkCallback& on_chunk, const QueryId& query_id,
                         const CancelToken* cancelled) {
  const std::size_t chunk_size = export_chunk_size(service.storage());
  // The read is the user's text: on a read-only connection the lease lets only a read run.
  ProviderLease provider =
      lease_connection(service.pool(), connection_id,
                       LeaseTerms{CallClass::UserStatement, cancelled, std::nullopt, true, {}, &sql});
  provider->execute_read_streaming(sql, {}, chunk_size, on_chunk, query_id);
}

}  // namespace quillmere
