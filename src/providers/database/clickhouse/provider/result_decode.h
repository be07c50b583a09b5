#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/byte_exact_read.h"
#include "providers/database/clickhouse/provider/compact_reader.h"
#include "providers/database/clickhouse/provider/type_registry.h"

namespace quillmere {

// The result columns of (name, type) pairs, with the type facts the cell conversion reads. A
// column named "id" or "..._id" (any case) is the key: ClickHouse reports no keys in a result.
struct ClickHouseColumns {
  std::vector<ResultColumn> columns;
  std::vector<ClickHouseTypeInfo> infos;
  std::vector<bool> float_arrays;  // per column: an Array (of Arrays) of floats, Nullable or not
};
ClickHouseColumns build_result_columns(const std::vector<std::pair<std::string, std::string>>& meta);

// Appends one cell converted by its column's kind: text kinds get every value as text, Int64
// and Decimal get their numbers as the text sent, a float's "nan", "inf" and "-inf" are the texts
// "NaN", "Infinity" and "-Infinity", the others keep the JSON value (an integer within 64 bits as
// one, other numbers as doubles). In a container of floats (`float_elements`) the server's
// "nan", "inf" and "-inf" strings are the same texts as a float cell's.
void add_converted_cell(ResultRows& rows, const JsonCellToken& cell, const ColumnValueKind& kind,
                        bool float_elements = false);

// Converts the rows of a JSONCompact body as the reader hands them over into `rows` (which must
// outlive the target), each of exactly the columns' count; `row_done`, when given, runs after
// each row ends (to hand over a batch). With `byte_read` (which must outlive the target) the body
// answers its wrapped statement: the columns are the statement's own, and each hex() cell is its
// bytes. Without `row_keys` a batch carries no row keys (for a reader that makes its own).
class ClickHouseResultTarget : public JsonCompactTarget {
 public:
  explicit ClickHouseResultTarget(ResultRows& rows, std::function<void()> row_done = {},
                                  const ClickHouseByteRead* byte_read = nullptr, bool row_keys = true);

  void columns(const JsonCompactMeta& meta) override;
  void cell(const JsonCellToken& cell) override;
  void end_row() override;

  // Empty until the reader hands over the columns.
  const std::vector<ResultColumn>& result_columns() const { return built_.columns; }
  bool has_columns() const { return announced_; }
  // Whether a String or FixedString cell read as text held U+FFFD, which an older server's JSON
  // output also writes in place of each byte sequence that is not UTF-8 (the byte read tells them
  // apart).
  bool saw_replacement() const {
    return std::find(replaced_.begin(), replaced_.end(), true) != replaced_.end();
  }
  // Per column: a String or FixedString cell read as text held U+FFFD.
  const std::vector<bool>& replaced_strings() const { return replaced_; }

  // `rows`, read since the last batch, as one batch whose keys count from `first_position` (the
  // rows of the batches before it; the keys are made as the rows end). A String or FixedString
  // column of which a cell of this batch or an earlier one held bytes that are not UTF-8 is a
  // Bytes column from that batch on, every cell of it the Base64 text of its bytes, as binary
  // columns are shown: once binary, a column stays so for the rest of the read. A container
  // column of which a cell held U+FFFD (where the server's JSON output may have replaced bytes)
  // is read-only from then on, with a warning naming it in that batch.
  QueryResult batch(ResultRows rows, std::uint64_t first_position);

 private:
  // A target without `row_done` holds every row: it reserves room for many rows up front.
  void reserve_room(std::size_t columns);

  ResultRows& rows_;
  std::function<void()> row_done_;
  const ClickHouseByteRead* byte_read_;
  const bool row_keys_;
  ClickHouseColumns built_;
  // How each column's cells are read, in one place for the per-cell road.
  struct ColumnRead {
    ColumnValueKind kind;
    bool strings = false;      // String or FixedString
    bool hex = false;          // its cells come through hex()
    bool float_array = false;  // an array of floats
  };
  std::vector<ColumnRead> reads_;
  std::vector<bool> binary_;              // per column: a string cell of the current batch is not UTF-8
  std::vector<bool> replaced_;            // per column: a string cell held U+FFFD
  std::vector<bool> container_replaced_;  // per column: a container cell held U+FFFD
  std::vector<bool> bytes_;               // per column: shown as Bytes from an earlier batch on
  std::vector<std::size_t> key_columns_;
  RowKeys keys_;  // of the current batch's rows, made as each row ends
  std::uint64_t rows_ended_ = 0;
  std::string cell_bytes_;  // the current hex() cell's bytes
  bool announced_ = false;
  std::size_t next_ = 0;  // the cell of the current row to come
};

}  // namespace quillmere
