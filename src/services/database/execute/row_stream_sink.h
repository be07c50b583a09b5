#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/result_column.h"
#include "domain/database/result_rows.h"
#include "domain/database/row_keys.h"
#include "support/json/json.h"

namespace quillmere {

// The consumer of one open-table stream: the columns once, then the rows chunk by chunk, then a
// summary. Called from the stream's own thread, one call at a time; each throws AppError to end
// the stream.
class RowStreamSink {
 public:
  virtual ~RowStreamSink() = default;
  virtual void send_meta(const std::vector<ResultColumn>& columns, std::int32_t page, std::int32_t page_size,
                         std::optional<std::int64_t> estimated_count,
                         std::optional<std::uint64_t> auto_limit_applied) = 0;
  // Takes the chunk over; a chunk can hold thousands of rows.
  virtual void send_rows(ResultRows rows, RowKeys row_keys) = 0;
  virtual void send_done(std::uint64_t total_streamed, std::uint64_t elapsed_ms) = 0;
};

}  // namespace quillmere
