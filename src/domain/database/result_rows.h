#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// What a result cell holds. `Json` is a JSON value (an object, an array) kept as compact, valid
// JSON text, written into a reply as it is.
enum class CellType : std::uint8_t { Null, Bool, Int, UInt, Double, Text, Json };

// The rows of one result: typed cells in row order, the bytes of every text and JSON cell in one
// buffer, so a row costs no allocation of its own. Filled a row at a time by a provider (add_*
// for each cell in column order, then end_row), moved (never shared) from the provider to the
// command that writes it. Not thread-safe; one owner at a time.
class ResultRows {
 public:
  // One cell as stored; `text` points into the rows' buffer and lives as long as they do.
  struct CellView {
    CellType type = CellType::Null;
    bool boolean = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double double_value = 0;
    std::string_view text;
  };

  ResultRows() = default;

  std::size_t size() const { return row_count_; }
  bool empty() const { return row_count_ == 0; }
  // Cells in row `row`; every row but one still being filled has the same count.
  std::size_t cell_count(std::size_t row) const { return row_ends_[row] - row_begin(row); }

  void add_null();
  void add_bool(bool value);
  void add_int(std::int64_t value);
  void add_uint(std::uint64_t value);
  void add_double(double value);
  // Text of any bytes; the writer replaces invalid UTF-8 as it writes.
  void add_text(std::string_view text);
  // `json_text` must be compact, valid JSON (no line breaks); it is kept as given.
  void add_json_text(std::string_view json_text);
  // `json_text` must be valid JSON; the blanks and line breaks between its tokens are dropped.
  void add_compacted_json_text(std::string_view json_text);
  // A value from a document: scalars become their typed cells, objects and arrays their text.
  void add_json(const Json& value);
  void end_row();

  CellView cell(std::size_t row, std::size_t column) const;
  // The one way to a document value of a cell (row keys, cell updates, the catalogue readers).
  Json cell_json(std::size_t row, std::size_t column) const;

  // Keeps the first `count` rows.
  void truncate(std::size_t count);
  void clear();
  // Room for `rows` rows of `columns` cells and `text_bytes` bytes of text and JSON cells.
  void reserve(std::size_t rows, std::size_t columns, std::size_t text_bytes = 0);

  // The size of the rows' JSON text, to reserve room for it once (a buffer that grows holds its
  // old and new copies): each cell's written length (a double at its longest), the separators,
  // and a little over for the escapes texts may need.
  std::size_t text_size_hint() const { return text_bound_ + text_bound_ / 64 + row_count_ * 3 + 2; }

  // The memory the rows take: cells, row ends and the text buffer (what a result cap counts).
  std::size_t held_bytes() const {
    return buffer_.size() + cells_.size() * sizeof(Cell) + row_ends_.size() * sizeof(std::size_t);
  }

  bool operator==(const ResultRows& other) const;

 private:
  struct Cell {
    CellType type;
    std::uint32_t size;  // text and JSON cells: bytes in the buffer
    std::uint64_t bits;  // the value, or a text's offset in the buffer
  };
  std::size_t row_begin(std::size_t row) const { return row == 0 ? 0 : row_ends_[row - 1]; }
  void add_bytes(CellType type, std::string_view bytes);
  void push(Cell cell);

  std::vector<Cell> cells_;
  std::vector<std::size_t> row_ends_;  // one past each row's last cell
  std::string buffer_;
  std::size_t row_count_ = 0;
  std::size_t text_bound_ = 0;  // the cells' JSON text with a comma each, escapes aside
};

}  // namespace quillmere
