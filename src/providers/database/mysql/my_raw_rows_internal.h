#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domain/database/result_rows.h"
#include "providers/database/mysql/my_row_decoder_internal.h"

namespace quillmere {

// Text-protocol rows as Connector/C handed them over, copied out of its buffer (which the next
// fetch overwrites) so that they can be decoded while later rows are read: every cell's bytes
// back to back, and where each cell ends. A block of such rows is full at about 64 KiB or 4096
// cells, so a handful in flight add little to a read's memory. Not thread-safe; one owner at a
// time.
class MyRawRows {
 public:
  explicit MyRawRows(unsigned columns);

  // One row of `columns` cells; a null pointer is a null cell.
  void add_row(const MYSQL_ROW row, const unsigned long* lengths);
  bool full() const { return bytes_.size() >= kFullBytes || ends_.size() >= kFullCells; }
  bool empty() const { return ends_.empty(); }
  // Empties the block; keeps its room for the next rows unless one long row grew it.
  void clear();

  // Adds the rows, in order, through `decoder`, each ended and then given to `row_ended` with
  // the bytes its cells took on the wire. What `row_ended` or the rows throw stops the decoding.
  void decode_into(const MyRowDecoder& decoder, ResultRows& rows,
                   const std::function<void(ResultRows&, std::uint64_t)>& row_ended) const;

 private:
  static constexpr std::size_t kFullBytes = std::size_t{64} << 10;
  static constexpr std::size_t kFullCells = 4096;
  // Marks a null cell's entry in ends_ (no cell is 2^63 bytes long).
  static constexpr std::uint64_t kNull = std::uint64_t{1} << 63;

  unsigned columns_;
  std::string bytes_;
  std::vector<std::uint64_t> ends_;  // one past each cell's bytes in bytes_, with kNull for a null
};

}  // namespace quillmere
