#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "domain/database/result_rows.h"
#include "domain/database/row_keys.h"
#include "support/json/json.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

// The common result of one executed statement. It owns everything in it and is moved, not
// shared, from the provider to the execute path and on to the command that writes it.
struct QueryResult {
  std::uint32_t contract_version = 1;
  std::vector<ResultColumn> columns;
  // One cell per column in column order, for each row.
  ResultRows rows;
  RowKeys row_keys;
  // Rows of the statement as the provider counts them; the affected count for a write.
  std::uint64_t total_rows = 0;
  std::uint64_t rows_in_page = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  std::optional<std::int64_t> estimated_count;
  std::optional<std::uint64_t> auto_limit_applied;
  std::optional<std::int64_t> execution_time;
  std::optional<std::string> query_plan;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  // The statement's classification; the execute path overwrites what a provider puts here.
  StatementKind kind = StatementKind::Unknown;
  bool is_read_only = false;

  bool operator==(const QueryResult&) const = default;
};

}  // namespace quillmere
