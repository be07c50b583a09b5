#include "domain/database/result_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/crypto/base64.h"
#include "support/json/json_escape.h"
#include "support/json/json_text_append.h"
#include "support/runtime/free_memory.h"

namespace quillmere {
namespace {

// Marks a cell whose stored value is kept aside from its JSON text.
constexpr std::uint8_t kAside = 0x80;
// A text cell that is the Base64 text of bytes.
constexpr std::uint8_t kBytes = 0x40;
// A text cell whose JSON text has escapes: its text is that JSON text with them undone.
constexpr std::uint8_t kEscaped = 0x20;
constexpr std::uint8_t kMarks = kAside | kBytes | kEscaped;

// Guards every rows' store of unescaped texts: they are filled on a cell's first read, which is
// rare next to writing rows, and may come from two readers at once.
std::mutex unescaped_mutex;

template <class T>
std::uint64_t bits_of(T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

template <class Number>
Number number_of(std::string_view text) {
  Number value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The first of `entries` (kept in cell order) for cell `cell` or a later one.
template <class Entries>
auto first_from(Entries& entries, std::size_t cell) {
  return std::lower_bound(entries.begin(), entries.end(), cell,
                          [](const auto& entry, std::size_t at) { return entry.cell < at; });
}

[[noreturn]] void row_too_long() {
  throw std::length_error("a result row of more than 4 GiB cannot be held");
}

// A chunk of text is left once it holds this much and the next row does not fit.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Texts up to this size are given room for their longest JSON text (every byte as "\u00XX").
constexpr std::size_t kShortText = 4096;
// The most a number's JSON text takes ("-2.2250738585072014e-308", an integer's 20 digits).
constexpr std::size_t kLongestNumber = 32;

}  // namespace

std::string& ResultRows::room_for(std::size_t bytes) {
  if (chunks_.empty()) {
    chunks_.emplace_back();
    chunk_starts_.push_back(0);
  }
  std::string& last = chunks_.back();
  if (last.capacity() - last.size() >= bytes) return last;
  // The row being filled (its comma included) begins where the complete rows end.
  const std::size_t row_in_last = complete_text_size() - chunk_starts_.back();
  if (row_in_last == 0 || last.size() + bytes <= kChunkBytes) {
    // A text smaller than a chunk grows as a string does, and so does one row larger than one.
    const std::size_t doubled = 2 * last.capacity();
    last.reserve(std::max(last.size() + bytes, row_in_last == 0 ? doubled : std::min(kChunkBytes, doubled)));
    return last;
  }
  std::string next;
  next.reserve(std::max(kChunkBytes, 2 * (last.size() - row_in_last + bytes)));
  map_pages_now(next.data(), next.capacity());
  next.append(last, row_in_last, std::string::npos);
  last.resize(row_in_last);
  chunk_starts_.push_back(complete_text_size());
  chunks_.push_back(std::move(next));
  return chunks_.back();
}

std::string& ResultRows::open_cell(CellType type, std::size_t most) {
  // The separator before the cell: ",[" at most.
  std::string& text = room_for(most + 2);
  const std::size_t before = text.size();
  const bool was_open = row_open_;
  if (!row_open_) {
    if (row_count_ > 0) text += ',';
    text += '[';
    row_open_ = true;
  } else {
    text += ',';
  }
  const std::size_t offset = text_size() - row_text_begin(row_count_);
  if (offset > std::numeric_limits<std::uint32_t>::max()) {
    text.resize(before);
    row_open_ = was_open;
    row_too_long();
  }
  if (offset < kFarOffset) {
    cell_offsets_.push_back(static_cast<std::uint16_t>(offset));
  } else {
    far_offsets_.push_back({cell_offsets_.size(), static_cast<std::uint32_t>(offset)});
    cell_offsets_.push_back(kFarOffset);
  }
  cell_kinds_.push_back(static_cast<std::uint8_t>(type));
  return text;
}

void ResultRows::keep_aside(std::string_view bytes) {
  cell_kinds_.back() |= kAside;
  aside_.push_back({cell_kinds_.size() - 1, aside_bytes_.size(), bytes.size()});
  aside_bytes_.append(bytes);
}

void ResultRows::add_null() { open_cell(CellType::Null, 4) += "null"; }

void ResultRows::add_bool(bool value) { open_cell(CellType::Bool, 5) += value ? "true" : "false"; }

void ResultRows::add_int(std::int64_t value) {
  append_json_integer(open_cell(CellType::Int, kLongestNumber), value);
}

void ResultRows::add_uint(std::uint64_t value) {
  append_json_integer(open_cell(CellType::UInt, kLongestNumber), value);
}

void ResultRows::add_double(double value) {
  append_json_double(open_cell(CellType::Double, kLongestNumber), value);
  if (!std::isfinite(value))
    keep_aside(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

void ResultRows::add_text(std::string_view text) {
  // Room for the quotes and the escapes: a short text is given room for every byte escaped, since
  // one that took more than its room would grow its chunk by a copy of all of it; a long one is
  // given room for a few.
  const std::size_t most =
      text.size() <= kShortText ? 6 * text.size() + 2 : text.size() + text.size() / 16 + 2;
  std::string& out = open_cell(CellType::Text, most);
  switch (append_json_string_form(out, text)) {
    case JsonStringForm::AsIs:
      break;
    case JsonStringForm::Escaped:
      // Undoing the escapes gives the text back: it is not kept twice.
      cell_kinds_.back() |= kEscaped;
      break;
    case JsonStringForm::Replaced:
      keep_aside(text);
      break;
  }
}

void ResultRows::add_bytes(ByteView bytes) {
  add_text(base64_encode(bytes));
  cell_kinds_.back() |= kBytes;
}

void ResultRows::add_json_text(std::string_view json_text) {
  open_cell(CellType::Json, json_text.size()).append(json_text);
}

void ResultRows::add_compacted_json_text(std::string_view json_text) {
  append_compact_json_text(open_cell(CellType::Json, json_text.size()), json_text);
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
  std::string& text = room_for(3);
  if (!row_open_) {
    if (row_count_ > 0) text += ',';
    text += '[';
  }
  text += ']';
  row_text_ends_.push_back(text_size());
  const std::size_t cells = cell_kinds_.size() - row_first_cell(row_count_);
  if (row_cell_ends_.empty() && row_count_ == 0) row_cells_ = cells;
  if (row_cell_ends_.empty() && cells != row_cells_) {
    for (std::size_t row = 0; row < row_count_; ++row) row_cell_ends_.push_back((row + 1) * row_cells_);
  }
  if (!row_cell_ends_.empty()) row_cell_ends_.push_back(cell_kinds_.size());
  ++row_count_;
  row_open_ = false;
}

std::string_view ResultRows::text_at(std::size_t begin, std::size_t end) const {
  // A row lies within one chunk: the chunk that holds its first byte holds all of it.
  const std::size_t chunk =
      static_cast<std::size_t>(std::upper_bound(chunk_starts_.begin(), chunk_starts_.end(), begin) -
                               chunk_starts_.begin()) -
      1;
  return std::string_view(chunks_[chunk]).substr(begin - chunk_starts_[chunk], end - begin);
}

std::size_t ResultRows::cell_offset(std::size_t index) const {
  const std::uint16_t near = cell_offsets_[index];
  return near != kFarOffset ? near : first_from(far_offsets_, index)->offset;
}

std::string_view ResultRows::cell_text(std::size_t row, std::size_t column, std::size_t index) const {
  const std::size_t row_begin = row_text_begin(row);
  const std::size_t begin = row_begin + cell_offset(index);
  // A cell ends at the next one's comma, the last at its row's ']'.
  const std::size_t end =
      column + 1 < cell_count(row) ? row_begin + cell_offset(index + 1) - 1 : row_text_ends_[row] - 1;
  return text_at(begin, end);
}

std::string_view ResultRows::aside_bytes(std::size_t index) const {
  const auto found = first_from(aside_, index);
  return std::string_view(aside_bytes_).substr(found->offset, found->size);
}

std::string_view ResultRows::Unescaped::text(std::size_t index, std::string_view json_text) {
  if (!texts_) texts_ = std::make_unique<std::map<std::size_t, std::string>>();
  auto [at, added] = texts_->try_emplace(index);
  if (!added) return at->second;
  std::string& text = at->second;
  text.reserve(json_text.size());
  // Between the quotes; the writer made the escapes, so each one reads.
  for (std::size_t pos = 1; pos + 1 < json_text.size();) {
    const std::size_t escape = json_text.find('\\', pos);
    const std::size_t end = std::min(escape, json_text.size() - 1);
    text.append(json_text, pos, end - pos);
    pos = end;
    if (escape < json_text.size() - 1) {
      pos = escape + 1;
      read_json_escape(json_text, pos, &text);
    }
  }
  return text;
}

void ResultRows::Unescaped::cut(std::size_t first) {
  if (texts_) texts_->erase(texts_->lower_bound(first), texts_->end());
}

std::string_view ResultRows::unescaped(std::size_t index, std::string_view json_text) const {
  const std::lock_guard lock(unescaped_mutex);
  return unescaped_.text(index, json_text);
}

ResultRows::CellView ResultRows::cell(std::size_t row, std::size_t column) const {
  if (row >= row_count_ || column >= cell_count(row)) throw std::out_of_range("no such result cell");
  const std::size_t index = row_first_cell(row) + column;
  const std::uint8_t kind = cell_kinds_[index];
  const std::string_view text = cell_text(row, column, index);
  CellView view;
  view.json_text = text;
  view.type = static_cast<CellType>(kind & ~kMarks);
  view.bytes = (kind & kBytes) != 0;
  switch (view.type) {
    case CellType::Null:
      break;
    case CellType::Bool:
      view.boolean = text.front() == 't';
      break;
    case CellType::Int:
      view.int_value = number_of<std::int64_t>(text);
      break;
    case CellType::UInt:
      view.uint_value = number_of<std::uint64_t>(text);
      break;
    case CellType::Double:
      if (kind & kAside) {
        std::memcpy(&view.double_value, aside_bytes(index).data(), sizeof view.double_value);
      } else {
        view.double_value = number_of<double>(text);
      }
      break;
    case CellType::Text:
      if (kind & kAside) {
        view.text = aside_bytes(index);
      } else if (kind & kEscaped) {
        view.text = unescaped(index, text);
      } else {
        view.text = text.substr(1, text.size() - 2);
      }
      break;
    case CellType::Json:
      view.text = text;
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

void ResultRows::append_json_text(std::string& out) const {
  const std::size_t complete = complete_text_size();
  out.reserve(out.size() + complete);
  for (std::size_t i = 0; i < chunks_.size() && chunk_starts_[i] < complete; ++i)
    out.append(chunks_[i], 0, complete - chunk_starts_[i]);
}

std::vector<std::string> ResultRows::release_json_text() {
  // The bytes of a row still being filled are no part of the text.
  if (!chunks_.empty()) chunks_.back().resize(complete_text_size() - chunk_starts_.back());
  std::vector<std::string> parts = std::move(chunks_);
  // The index is handed back too (clear keeps its room): the reply holds the text alone.
  *this = ResultRows{};
  return parts;
}

void ResultRows::truncate(std::size_t count) {
  if (count >= row_count_) return;
  const std::size_t kept_cells = row_first_cell(count);
  const std::size_t kept_text = count == 0 ? 0 : row_text_ends_[count - 1];
  // The chunk that holds the last kept byte; the ones after it go.
  std::size_t chunk = 0;
  while (chunk + 1 < chunks_.size() && chunk_starts_[chunk + 1] < kept_text) ++chunk;
  if (!chunks_.empty()) {
    chunks_.resize(chunk + 1);
    chunk_starts_.resize(chunk + 1);
    chunks_[chunk].resize(kept_text - chunk_starts_[chunk]);
  }
  cell_offsets_.resize(kept_cells);
  cell_kinds_.resize(kept_cells);
  if (!row_cell_ends_.empty()) row_cell_ends_.resize(count);
  row_text_ends_.resize(count);
  const auto first_dropped = first_from(aside_, kept_cells);
  if (first_dropped != aside_.end()) aside_bytes_.resize(first_dropped->offset);
  aside_.erase(first_dropped, aside_.end());
  far_offsets_.erase(first_from(far_offsets_, kept_cells), far_offsets_.end());
  unescaped_.cut(kept_cells);
  row_count_ = count;
  row_open_ = false;
}

void ResultRows::clear() {
  chunks_.clear();
  chunk_starts_.clear();
  cell_offsets_.clear();
  far_offsets_.clear();
  cell_kinds_.clear();
  row_cell_ends_.clear();
  row_cells_ = 0;
  row_text_ends_.clear();
  aside_.clear();
  aside_bytes_.clear();
  unescaped_ = Unescaped();
  row_count_ = 0;
  row_open_ = false;
}

void ResultRows::reserve(std::size_t rows, std::size_t columns, std::size_t text_bytes) {
  cell_offsets_.reserve(rows * columns);
  cell_kinds_.reserve(rows * columns);
  row_text_ends_.reserve(rows);
  room_for(std::min(text_bytes, kChunkBytes));
}

void ResultRows::reserve_like(const ResultRows& sample, std::size_t rows) {
  rows = std::min(rows, kMaxReservedRows);
  if (sample.empty()) return reserve(rows, 0);
  // A row's text and its comma, rounded up.
  const std::size_t row_bytes = sample.complete_text_size() / sample.size() + 2;
  reserve(rows, sample.cell_count(0), rows * row_bytes);
}

std::size_t ResultRows::held_bytes() const {
  return text_size() + aside_bytes_.size() + aside_.size() * sizeof(Aside) +
         far_offsets_.size() * sizeof(FarOffset) +
         cell_kinds_.size() * (sizeof(std::uint16_t) + sizeof(std::uint8_t)) +
         (row_text_ends_.size() + row_cell_ends_.size()) * sizeof(std::size_t);
}

bool ResultRows::operator==(const ResultRows& other) const {
  if (row_count_ != other.row_count_) return false;
  for (std::size_t row = 0; row < row_count_; ++row) {
    if (cell_count(row) != other.cell_count(row)) return false;
    for (std::size_t column = 0; column < cell_count(row); ++column) {
      const CellView a = cell(row, column);
      const CellView b = other.cell(row, column);
      if (a.type != b.type || a.bytes != b.bytes || a.boolean != b.boolean || a.int_value != b.int_value ||
          a.uint_value != b.uint_value || bits_of(a.double_value) != bits_of(b.double_value) ||
          a.text != b.text)
        return false;
    }
  }
  return true;
}

}  // namespace quillmere
