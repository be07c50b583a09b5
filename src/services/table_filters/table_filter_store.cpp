#include "services/table_filters/table_filter_store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "domain/table_filters/filter_config.h"
#include "repositories/sqlite/storage.h"
#include "repositories/table_filters/table_filter_repository.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/json/text_reader.h"

namespace quillmere {
namespace {

// A filter bar's conditions are a few columns' values; even a long pasted IN list fits many times
// over. Every get returns the whole text, so it stays small.
constexpr std::size_t kMaxFiltersBytes = 1024 * 1024;

void refuse_oversized_filters(std::size_t bytes) {
  if (bytes <= kMaxFiltersBytes) return;
  throw AppError(
      AppErrorKind::VALID_011,
      fmt::format("The filters are {} bytes, over the limit of {} bytes (1 MiB) for a table's saved "
                  "filters; remove filters or shorten their values",
                  bytes, kMaxFiltersBytes));
}

}  // namespace

TableFilterStore::TableFilterStore(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

std::optional<TableFilterState> TableFilterStore::get(const std::string& connection_id,
                                                      const std::string& database_name,
                                                      const std::string& table_name) {
  auto db = storage_->lock();
  return repo_find_table_filter(db, connection_id, database_name, table_name);
}

TableFilterState TableFilterStore::save(const std::string& connection_id, const std::string& database_name,
                                        const std::string& table_name, const std::string& filters_text,
                                        bool show_filters) {
  refuse_oversized_filters(filters_text.size());
  FilterConfig filters;
  try {
    filters = read_json_text<FilterConfig>(filters_text);
  } catch (const JsonReadError& e) {
    throw AppError(AppErrorKind::VALID_011, fmt::format("Failed to parse filters: {}", e.what()));
  }
  // The stored form writes every member by name, so a short form of the same filters is longer there.
  refuse_oversized_filters(filter_config_to_json(filters).dump().size());
  // One hold of the lock for the lookup and the upsert, so two saves of a table never interleave.
  auto db = storage_->lock();
  std::optional<TableFilterState> existing =
      repo_find_table_filter(db, connection_id, database_name, table_name);
  TableFilterState state;
  if (existing) {
    state = std::move(*existing);
    if (state.id.empty()) state.id = random_uuid_v4();
    state.updated_at = utc_now();
  } else {
    state.id = random_uuid_v4();
    state.connection_id = connection_id;
    state.database_name = database_name;
    state.table_name = table_name;
    state.created_at = utc_now();
    state.updated_at = utc_now();
  }
  state.filters = std::move(filters);
  state.show_filters = show_filters;
  repo_upsert_table_filter(db, state);
  return state;
}

void TableFilterStore::clear(const std::string& connection_id, const std::string& database_name,
                             const std::string& table_name) {
  repo_delete_table_filter(*storage_, connection_id, database_name, table_name);
}

void TableFilterStore::clear_by_connection(const std::string& connection_id) {
  repo_delete_connection_table_filters(*storage_, connection_id);
}

}  // namespace quillmere
