#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/table_filters/table_filter_state.h"

namespace quillmere {

class Storage;

// The table view's filter states in "table_filter_states". Stores and returns them; never runs
// them. Thread-safe: every step runs under the Storage lock.
class TableFilterStore {
 public:
  explicit TableFilterStore(std::shared_ptr<Storage> storage);

  // None when the table has no state; SYS_003, QUERY_001, SYS_002 (a stored text that no longer
  // reads).
  std::optional<TableFilterState> get(const std::string& connection_id, const std::string& database_name,
                                      const std::string& table_name);
  // Inserts or replaces the table's state, keeping the id and created_at of the first save.
  // VALID_011 for filters text that does not read, or over 1 MiB as received or as stored, before
  // anything is touched; SYS_003.
  TableFilterState save(const std::string& connection_id, const std::string& database_name,
                        const std::string& table_name, const std::string& filters_text, bool show_filters);
  void clear(const std::string& connection_id, const std::string& database_name,
             const std::string& table_name);
  void clear_by_connection(const std::string& connection_id);

 private:
  const std::shared_ptr<Storage> storage_;
};

}  // namespace quillmere
