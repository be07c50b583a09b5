/*
 * Packs rows into one byte string plus a list of cell ends, and later replays them through a
 * decoder. Cells have no start of their own: each begins where the last non-null one ended.
 */
#include <string_view>

#include "providers/database/mysql/my_raw_rows_internal.h"

namespace quillmere {

MyRawRows::MyRawRows(unsigned columns) : columns_(columns) {
  bytes_.reserve(kFullBytes);
  ends_.reserve(kFullCells);
}

void MyRawRows::add_row(const MYSQL_ROW row, const unsigned long* lengths) {
  for (unsigned i = 0; i < columns_; ++i) {
    if (row[i] == nullptr) {
      // Keeps a null apart from an empty string, which has the same end but no mark.
      ends_.push_back(bytes_.size() | kNull);
    } else {
      bytes_.append(row[i], lengths[i]);
      ends_.push_back(bytes_.size());
    }
  }
}

void MyRawRows::clear() {
  // A block grown by one long row gives that room back rather than keep it for the next rows.
  if (bytes_.capacity() > 4 * kFullBytes) {
    bytes_ = std::string();
    bytes_.reserve(kFullBytes);
  }
  bytes_.clear();
  ends_.clear();
}

void MyRawRows::decode_into(const MyRowDecoder& decoder, ResultRows& rows,
                            const std::function<void(ResultRows&, std::uint64_t)>& row_ended) const {
  std::uint64_t begin = 0;
  for (std::size_t cell = 0; cell < ends_.size();) {
    const std::uint64_t row_begin = begin;
    for (unsigned column = 0; column < columns_; ++column, ++cell) {
      const std::uint64_t end = ends_[cell];
      // A null took no bytes, so begin stays. The cells "ab", null, "c" have ends 2, 2 with the
      // mark, and 3, and the row counts 3 bytes.
      if (end & kNull) {
        rows.add_null();
        continue;
      }
      decoder.add_bytes(rows, column, std::string_view(bytes_.data() + begin, end - begin));
      begin = end;
    }
    rows.end_row();
    row_ended(rows, begin - row_begin);
  }
}

}  // namespace quillmere
