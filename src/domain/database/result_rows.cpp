#include "domain/database/result_rows.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/json/json_text_append.h"

namespace quillmere {
namespace {

template <class T>
std::uint64_t bits_of(T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

template <class T>
T value_of(std::uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::size_t decimal_digits(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// The most a double's shortest form takes ("-2.2250738585072014e-308").
constexpr std::size_t kLongestDouble = 24;

// The length of a cell's JSON text and its comma; a text's escapes are not counted.
std::size_t cell_text_bound(CellType type, std::uint32_t size, std::uint64_t bits) {
  switch (type) {
    case CellType::Null:
      return 5;
    case CellType::Bool:
      return 6;
    case CellType::Int: {
      const auto value = value_of<std::int64_t>(bits);
      return value < 0 ? 2 + decimal_digits(0 - static_cast<std::uint64_t>(value)) : 1 + decimal_digits(bits);
    }
    case CellType::UInt:
      return 1 + decimal_digits(bits);
    case CellType::Double:
      return 1 + kLongestDouble;
    case CellType::Text:
      return 3 + size;
    case CellType::Json:
      return 1 + size;
  }
  return 0;
}

}  // namespace

void ResultRows::push(Cell cell) {
  cells_.push_back(cell);
  text_bound_ += cell_text_bound(cell.type, cell.size, cell.bits);
}

void ResultRows::add_null() { push({CellType::Null, 0, 0}); }
void ResultRows::add_bool(bool value) { push({CellType::Bool, 0, value ? 1u : 0u}); }
void ResultRows::add_int(std::int64_t value) { push({CellType::Int, 0, bits_of(value)}); }
void ResultRows::add_uint(std::uint64_t value) { push({CellType::UInt, 0, value}); }
void ResultRows::add_double(double value) { push({CellType::Double, 0, bits_of(value)}); }
void ResultRows::add_text(std::string_view text) { add_bytes(CellType::Text, text); }
void ResultRows::add_json_text(std::string_view json_text) { add_bytes(CellType::Json, json_text); }

void ResultRows::add_compacted_json_text(std::string_view json_text) {
  const std::size_t offset = buffer_.size();
  append_compact_json_text(buffer_, json_text);
  const std::size_t size = buffer_.size() - offset;
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    buffer_.resize(offset);
    throw std::length_error("a result cell of more than 4 GiB cannot be held");
  }
  push({CellType::Json, static_cast<std::uint32_t>(size), offset});
}

void ResultRows::add_bytes(CellType type, std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a result cell of more than 4 GiB cannot be held");
  push({type, static_cast<std::uint32_t>(bytes.size()), buffer_.size()});
  buffer_.append(bytes);
}

void ResultRows::add_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return add_null();
    case Json::value_t::boolean:
      return add_bool(value.get<bool>());
    case Json::value_t::number_integer:
      return add_int(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return add_uint(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return add_double(value.get<double>());
    case Json::value_t::string:
      return add_text(value.get_ref<const std::string&>());
    default: {
      std::string text;
      append_json_value(text, value);
      return add_json_text(text);
    }
  }
}

void ResultRows::end_row() {
  row_ends_.push_back(cells_.size());
  ++row_count_;
}

ResultRows::CellView ResultRows::cell(std::size_t row, std::size_t column) const {
  const Cell& stored = cells_.at(row_begin(row) + column);
  CellView view;
  view.type = stored.type;
  switch (stored.type) {
    case CellType::Null:
      break;
    case CellType::Bool:
      view.boolean = stored.bits != 0;
      break;
    case CellType::Int:
      view.int_value = value_of<std::int64_t>(stored.bits);
      break;
    case CellType::UInt:
      view.uint_value = stored.bits;
      break;
    case CellType::Double:
      view.double_value = value_of<double>(stored.bits);
      break;
    case CellType::Text:
    case CellType::Json:
      view.text = std::string_view(buffer_).substr(stored.bits, stored.size);
      break;
  }
  return view;
}

Json ResultRows::cell_json(std::size_t row, std::size_t column) const {
  const CellView view = cell(row, column);
  switch (view.type) {
    case CellType::Null:
      return nullptr;
    case CellType::Bool:
      return view.boolean;
    case CellType::Int:
      return view.int_value;
    case CellType::UInt:
      return view.uint_value;
    case CellType::Double:
      return view.double_value;
    case CellType::Text:
      return std::string(view.text);
    case CellType::Json:
      break;
  }
  return Json::parse(view.text, nullptr, false);
}

void ResultRows::truncate(std::size_t count) {
  if (count >= row_count_) return;
  const std::size_t kept_cells = row_begin(count);
  // Bytes are appended in cell order: the last kept text cell ends the kept bytes.
  std::size_t kept_bytes = 0;
  for (std::size_t i = kept_cells; i-- > 0;) {
    const Cell& cell = cells_[i];
    if (cell.type == CellType::Text || cell.type == CellType::Json) {
      kept_bytes = cell.bits + cell.size;
      break;
    }
  }
  cells_.resize(kept_cells);
  text_bound_ = 0;
  for (const Cell& cell : cells_) text_bound_ += cell_text_bound(cell.type, cell.size, cell.bits);
  row_ends_.resize(count);
  buffer_.resize(kept_bytes);
  row_count_ = count;
}

void ResultRows::clear() {
  cells_.clear();
  row_ends_.clear();
  buffer_.clear();
  row_count_ = 0;
  text_bound_ = 0;
}

void ResultRows::reserve(std::size_t rows, std::size_t columns, std::size_t text_bytes) {
  cells_.reserve(rows * columns);
  row_ends_.reserve(rows);
  buffer_.reserve(text_bytes);
}

bool ResultRows::operator==(const ResultRows& other) const {
  if (row_count_ != other.row_count_) return false;
  for (std::size_t row = 0; row < row_count_; ++row) {
    if (cell_count(row) != other.cell_count(row)) return false;
    for (std::size_t column = 0; column < cell_count(row); ++column) {
      const CellView a = cell(row, column);
      const CellView b = other.cell(row, column);
      if (a.type != b.type || a.boolean != b.boolean || a.int_value != b.int_value ||
          a.uint_value != b.uint_value || bits_of(a.double_value) != bits_of(b.double_value) ||
          a.text != b.text)
        return false;
    }
  }
  return true;
}

}  // namespace quillmere
