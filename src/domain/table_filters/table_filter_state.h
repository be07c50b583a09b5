#pragma once

#include <string>

#include "domain/table_filters/filter_config.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// The stored filter bar of one table, keyed by connection, database and table.
struct TableFilterState {
  std::string id;
  std::string connection_id;
  std::string database_name;
  std::string table_name;
  FilterConfig filters;
  bool show_filters = false;
  UtcDateTime created_at;
  UtcDateTime updated_at;
};

}  // namespace quillmere
