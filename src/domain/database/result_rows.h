#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/crypto/bytes.h"
#include "support/json/json.h"
#include "support/runtime/mapped_now_allocator.h"

namespace quillmere {

// What a result cell holds. `Json` is a JSON value (an object, an array) kept as compact, valid
// JSON text, written into a reply as it is.
enum class CellType : std::uint8_t { Null, Bool, Int, UInt, Double, Text, Json };

// The rows of one result, held as the reply's JSON text of them ([c,c],[c,c]) with a small index
// of where each cell begins and what it holds, so a result is held once: the reply takes the text
// as it stands, and a cell is read back from it. The text is kept in chunks of about a MiB, each
// holding whole rows, so it never grows by copying all of itself. A text whose JSON form has
// escapes is read back by undoing them, once, when the cell is first read; a text the JSON form
// cannot give back (bytes that are not UTF-8) and a double JSON cannot hold (NaN, infinity) are
// kept aside as stored, so a cell reads back exactly what was added. Filled a row at a time by a
// provider (add_* for each cell in column order, then end_row), moved (never shared) from the
// provider to the command that writes it. One owner at a time fills it; reads may come from
// several threads at once.
class ResultRows {
 public:
  // One cell as stored; `text` points into the rows and lives as long as they do, unchanged.
  struct CellView {
    CellType type = CellType::Null;
    bool boolean = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double double_value = 0;
    std::string_view text;
    // The cell's JSON text in the rows, as the reply writes it ("null" for a double JSON has no
    // number for); lives as `text` does.
    std::string_view json_text;
    // A Text cell that is the Base64 text of bytes the server holds as such (add_bytes).
    bool bytes = false;
  };

  ResultRows() = default;

  std::size_t size() const { return row_count_; }
  bool empty() const { return row_count_ == 0; }
  // Cells in row `row`; every row but one still being filled has the same count.
  std::size_t cell_count(std::size_t row) const { return row_cell_end(row) - row_first_cell(row); }

  void add_null();
  void add_bool(bool value);
  void add_int(std::int64_t value);
  void add_uint(std::uint64_t value);
  void add_double(double value);
  // Text of any bytes; the JSON text replaces invalid UTF-8, the cell keeps the bytes.
  void add_text(std::string_view text);
  // Bytes as a Text cell of their Base64 text, marked as bytes: a reader that cannot tell them
  // from a text by the column (a SQLite column holding both) still can by the cell.
  void add_bytes(ByteView bytes);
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

  // Appends the JSON text of the complete rows, joined by commas, without the enclosing
  // brackets: each row is its cells' JSON text in brackets, byte for byte as the document writer
  // writes them.
  void append_json_text(std::string& out) const;
  // Hands the rows' JSON text (as append_json_text writes it) to the caller in parts to be joined
  // in order, and leaves the rows empty, their index freed: a reply takes a large result's text
  // without copying it and holds nothing else of the rows.
  std::vector<std::string> release_json_text();

  // Keeps the first `count` rows.
  void truncate(std::size_t count);
  void clear();
  // Room for `rows` rows of `columns` cells and `text_bytes` bytes of their JSON text.
  void reserve(std::size_t rows, std::size_t columns, std::size_t text_bytes = 0);
  // Room for `rows` rows like those of `sample` (its cells and text per row), at most
  // kMaxReservedRows: a stream's next chunk, so its text is not grown by copies from nothing each
  // time, while a huge chunk size reserves no more than a bounded number of rows up front.
  void reserve_like(const ResultRows& sample, std::size_t rows);
  static constexpr std::size_t kMaxReservedRows = 100000;

  // The size of the rows' JSON text with its enclosing brackets, to reserve room for it once.
  std::size_t text_size_hint() const { return complete_text_size() + 2; }

  // The memory the rows take: text, index and what is kept aside (what a result cap counts).
  std::size_t held_bytes() const;

  bool operator==(const ResultRows& other) const;

 private:
  // A cell whose stored value its JSON text does not give back, by its index among all cells.
  struct Aside {
    std::size_t cell;
    std::size_t offset;  // in aside_bytes_
    std::size_t size;
  };
  // Where a cell's text begins beyond 16 bits of its row's '['.
  struct FarOffset {
    std::size_t cell;
    std::uint32_t offset;
  };
  static constexpr std::uint16_t kFarOffset = 0xFFFF;
  std::size_t cell_offset(std::size_t index) const;
  std::size_t row_cell_end(std::size_t row) const {
    return row_cell_ends_.empty() ? (row + 1) * row_cells_ : row_cell_ends_[row];
  }
  std::size_t row_first_cell(std::size_t row) const { return row == 0 ? 0 : row_cell_end(row - 1); }
  // Where row `row` begins in the text (its '['); the row being filled begins after the last.
  std::size_t row_text_begin(std::size_t row) const { return row == 0 ? 0 : row_text_ends_[row - 1] + 1; }
  std::size_t complete_text_size() const { return row_text_ends_.empty() ? 0 : row_text_ends_.back(); }
  // The size of the whole text, the row being filled included.
  std::size_t text_size() const { return chunks_.empty() ? 0 : chunk_starts_.back() + chunks_.back().size(); }
  // Room for `bytes` more in the last chunk without its growing by a copy of a full chunk: a
  // full chunk is left, with the row being filled moved to a new one.
  std::string& room_for(std::size_t bytes);
  // Starts a cell of `type` whose text takes at most `most` bytes (its separator, its index entry);
  // returns the chunk to append its text to.
  std::string& open_cell(CellType type, std::size_t most);
  void keep_aside(std::string_view bytes);
  std::string_view cell_text(std::size_t row, std::size_t column, std::size_t index) const;
  std::string_view text_at(std::size_t begin, std::size_t end) const;
  std::string_view aside_bytes(std::size_t index) const;
  // The text of escaped Text cell `index`, its JSON text `json_text` with the escapes undone.
  std::string_view unescaped(std::size_t index, std::string_view json_text) const;

  // The escaped texts read so far, by cell index; each stays where it is until its cell is cut or
  // the rows are cleared, as a cell's text must. A copy of the rows starts with none.
  class Unescaped {
   public:
    Unescaped() = default;
    Unescaped(const Unescaped&) {}
    Unescaped& operator=(const Unescaped&) {
      texts_.reset();
      return *this;
    }
    Unescaped(Unescaped&&) noexcept = default;
    Unescaped& operator=(Unescaped&&) noexcept = default;
    std::string_view text(std::size_t index, std::string_view json_text);
    // Drops the texts of cells `first` and later.
    void cut(std::size_t first);

   private:
    std::unique_ptr<std::map<std::size_t, std::string>> texts_;
  };

  // The index grows by doubling to many MiB for a large result: each new block is mapped at once.
  template <class T>
  using Index = std::vector<T, MappedNowAllocator<T>>;

  std::vector<std::string> chunks_;        // the text, each row within one chunk
  std::vector<std::size_t> chunk_starts_;  // each chunk's place in the whole text
  // Each cell's text, from its row's '['; kFarOffset for one that far is kept in far_offsets_.
  Index<std::uint16_t> cell_offsets_;
  std::vector<FarOffset> far_offsets_;  // in cell order
  Index<std::uint8_t> cell_kinds_;      // each cell's CellType, and whether it is aside
  // One past each row's last cell, once rows differ in their counts; until then every row has
  // row_cells_ cells.
  Index<std::size_t> row_cell_ends_;
  std::size_t row_cells_ = 0;
  Index<std::size_t> row_text_ends_;  // one past each row's ']'
  std::vector<Aside> aside_;          // in cell order
  std::string aside_bytes_;
  mutable Unescaped unescaped_;  // guarded by one lock shared by all rows (reads are rare)
  std::size_t row_count_ = 0;
  bool row_open_ = false;  // a row has cells (and its '[') but no end yet
};

}  // namespace quillmere
