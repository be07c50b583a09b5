#pragma once

#include <mysql.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/database/query_result.h"

namespace quillmere {

// How the cells of a column are written into the row store. The same for both protocols, so a
// statement shows the same cells whether it was prepared or not.
enum class MyCellForm : std::uint8_t {
  Int,    // signed integers: numbers, text beyond 2^53
  UInt,   // BIGINT UNSIGNED and the other unsigned integers: likewise
  Float,  // FLOAT, shown at its own precision (not widened to a double's digits)
  Double,
  Decimal,  // exact decimal text
  Text,
  Bytes,     // binary strings and blobs, Base64
  Json,      // the server's JSON text, when valid JSON; else text
  Bit,       // BIT(1) true or false; wider BIT the number its bits make
  Year,      // the year as a number
  Temporal,  // dates and times as the server writes them, zero dates kept, fraction without trailing zeros
};

// Describes a result's columns and writes its cells. Built from the statement's field list,
// which must outlive nothing: the decoder copies what it needs. Decoding never fails: bytes that
// are not what the column promises become text, or null when they are not UTF-8 text.
class MyRowDecoder {
 public:
  MyRowDecoder(const MYSQL_FIELD* fields, unsigned count);

  const std::vector<ResultColumn>& columns() const { return columns_; }
  MyCellForm form(std::size_t column) const { return forms_[column]; }

  // A cell as the text protocol sends it (or a binary-protocol value fetched as bytes).
  void add_bytes(ResultRows& rows, std::size_t column, std::string_view bytes) const;
  // A binary-protocol integer (Int, UInt, Year and Bit columns bound as integers).
  void add_integer(ResultRows& rows, std::size_t column, std::uint64_t bits) const;
  // A binary-protocol FLOAT or DOUBLE.
  void add_float(ResultRows& rows, float value) const;
  void add_double(ResultRows& rows, double value) const;

 private:
  std::vector<ResultColumn> columns_;
  std::vector<MyCellForm> forms_;
  std::vector<unsigned> bit_widths_;
};

}  // namespace quillmere
