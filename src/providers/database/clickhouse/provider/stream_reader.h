#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// mid-stream writes its error as plain text after the rows: from the first byte that does not go
// on the JSON the reader collects that text (at most 2048 bytes) and fails with it. A string,
// number or container cell past `max_value_bytes` fails with the value cap error before more of
// it is kept.
//
// Without `row_keys` the batches carry no row keys (for a caller that makes its own). Memory is
// one batch, the row being read and the error text. Not thread-safe: one reader per stream, fed
// in order.
class ClickHouseStreamReader {
 public:
  ClickHouseStreamReader(std::size_t chunk_size, const ChunkCallback& on_chunk,
                         std::uint64_t max_value_bytes = ~std::uint64_t{0}, bool row_keys = true);
  ~ClickHouseStreamReader();
  ClickHouseStreamReader(const ClickHouseStreamReader&) = delete;
  ClickHouseStreamReader& operator=(const ClickHouseStreamReader&) = delete;

  // Throws QUERY_001 "ClickHouse error: {}" once the error text is full, the value cap error, and
  // what `on_chunk` throws.
  void feed(std::string_view chunk);
  // The end of the body: hands over the last batch (possibly without rows; an empty result when
  // the body had no header), or throws the collected error text, or QUERY_001 when the body
  // ended inside the header or inside a row.
  void finish();

 private:
  class Lines;
  void collect_exception_bytes(std::string_view bytes, bool at_end);
  void collect_exception_line(std::string_view line);

  std::unique_ptr<Lines> lines_;
  bool exception_mode_ = false;
  std::string pending_;  // in exception mode: the unfinished line
  std::string exception_text_;
};

}  // namespace quillmere
