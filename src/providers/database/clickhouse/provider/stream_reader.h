#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "providers/database/clickhouse/provider/result_decode.h"
#include "providers/database/runtime/row_batcher.h"

namespace quillmere {

// Reads a JSONCompactEachRowWithNamesAndTypes body as it arrives (a names line, a types line,
// then a row per line) and hands its rows to `on_chunk` in growing batches. A server that fails
// mid-stream writes its error as plain text after the rows: from the first line that is not JSON
// the reader collects that text (at most 2048 bytes) and fails with it.
//
// Memory is one batch, the unfinished line and the error text. Not thread-safe: one reader per
// stream, fed in order.
class ClickHouseStreamReader {
 public:
  ClickHouseStreamReader(std::size_t chunk_size, const ChunkCallback& on_chunk);

  // Throws QUERY_001 "ClickHouse error: {}" once the error text is full, and what `on_chunk`
  // throws.
  void feed(std::string_view chunk);
  // The end of the body: hands over the last batch (possibly without rows; an empty result when
  // the body had no header), or throws the collected error text, or QUERY_001 when the body
  // ended inside the header.
  void finish();

 private:
  void handle_line(std::string_view line);
  // From a whole line that is not what the stream expects.
  void enter_exception_mode(std::string_view line);
  void collect_exception_bytes(std::string_view bytes, bool at_end);
  void collect_exception_line(std::string_view line);
  void hand_over(ResultRows rows);

  const ChunkCallback& on_chunk_;
  std::string pending_;
  std::optional<std::vector<std::string>> names_;
  std::optional<ClickHouseColumns> columns_;
  RowBatcher batcher_;
  std::uint64_t rows_sent_ = 0;
  bool exception_mode_ = false;
  std::string exception_text_;
};

}  // namespace quillmere
