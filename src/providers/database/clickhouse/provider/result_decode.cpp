#include "providers/database/clickhouse/provider/result_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "providers/database/clickhouse/provider/type_registry.h"
#include "providers/database/runtime/result_text.h"
#include "support/crypto/base64.h"
#include "support/json/json_numbers_exact.h"
#include "support/text/byte_words.h"
#include "support/text/unicode_lower.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

bool key_named(const std::string& name) {
  const std::string lower = unicode_lower(name);
  return lower == "id" || (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, "_id") == 0);
}

bool text_kind(const ColumnValueKind& kind) {
  if (!kind) return false;
  switch (*kind) {
    case ParamKind::String:
    case ParamKind::Date:
    case ParamKind::Time:
    case ParamKind::Datetime:
    case ParamKind::Uuid:
      return true;
    default:
      return false;
  }
}

bool number_text_kind(const ColumnValueKind& kind) {
  return kind && (*kind == ParamKind::Int64 || *kind == ParamKind::Decimal);
}

bool float_kind(const ColumnValueKind& kind) {
  return kind && (*kind == ParamKind::Float32 || *kind == ParamKind::Float64);
}

// The server writes a float's NaN and infinities as these strings (output_format_json_quote_
// denormals); they are shown as the other engines show them.
std::optional<std::string_view> non_finite_shown(std::string_view text) {
  if (text == "nan" || text == "-nan") return "NaN";
  if (text == "inf" || text == "+inf") return "Infinity";
  if (text == "-inf") return "-Infinity";
  return std::nullopt;
}

bool float_array_type(std::string_view type) { return clickhouse_array_of_floats(type).value_or(false); }

// A JSON number as its value: an integer within 64 bits as one, anything else as a double.
void add_number(ResultRows& rows, std::string_view text) {
  const JsonNumberValue number = read_json_number(text);
  switch (number.kind) {
    case JsonNumberValue::Kind::Int:
      return rows.add_int(number.int_value);
    case JsonNumberValue::Kind::UInt:
      return rows.add_uint(number.uint_value);
    default:
      return rows.add_double(number.double_value);
  }
}

// What a string cell's bytes are: UTF-8 text, UTF-8 holding U+FFFD (which an older server's JSON
// output writes for each byte sequence that is not UTF-8), or bytes that are not UTF-8 (a newer
// server's JSON output passes them as they are).
enum class StringBytes : std::uint8_t { Text, Replacement, NotUtf8 };
StringBytes string_bytes(std::string_view text) {
  const std::size_t ascii = byte_words::ascii_prefix_end(text);
  if (ascii == text.size()) return StringBytes::Text;
  if (!is_valid_utf8(text.substr(ascii))) return StringBytes::NotUtf8;
  return text.find("\xEF\xBF\xBD", ascii) == std::string_view::npos ? StringBytes::Text
                                                                    : StringBytes::Replacement;
}

// Whether a container's JSON text holds U+FFFD, as its UTF-8 bytes or as an escape.
bool holds_replacement(std::string_view json) {
  if (json.find("\xEF\xBF\xBD") != std::string_view::npos) return true;
  for (std::size_t at = json.find("\\u"); at != std::string_view::npos; at = json.find("\\u", at + 2)) {
    std::string digits(json.substr(at + 2, 4));
    for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (digits == "fffd") return true;
  }
  return false;
}

// An array of floats has no strings but the server's words for NaN and the infinities.
void add_float_container(ResultRows& rows, std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '"') {
      shown.push_back(text[at++]);
      continue;
    }
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view word = text.substr(at + 1, end - at - 1);
    const std::optional<std::string_view> same = non_finite_shown(word);
    shown.push_back('"');
    shown += same ? *same : word;
    shown.push_back('"');
    at = end + 1;
  }
  rows.add_json_text(shown);
}

// `rows` with the text cells of each column flagged in `binary` as the Base64 text of their bytes.
ResultRows with_base64_columns(const ResultRows& rows, const std::vector<bool>& binary) {
  ResultRows out;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t i = 0; i < rows.cell_count(row); ++i) {
      const ResultRows::CellView cell = rows.cell(row, i);
      switch (cell.type) {
        case CellType::Null:
          out.add_null();
          break;
        case CellType::Bool:
          out.add_bool(cell.boolean);
          break;
        case CellType::Int:
          out.add_int(cell.int_value);
          break;
        case CellType::UInt:
          out.add_uint(cell.uint_value);
          break;
        case CellType::Double:
          out.add_double(cell.double_value);
          break;
        case CellType::Text:
          out.add_text(i < binary.size() && binary[i] ? base64_encode(as_bytes(cell.text)) : cell.text);
          break;
        case CellType::Json:
          out.add_json_text(cell.text);
          break;
      }
    }
    out.end_row();
  }
  return out;
}

}  // namespace

void add_converted_cell(ResultRows& rows, const JsonCellToken& cell, const ColumnValueKind& kind,
                        bool float_elements) {
  using Kind = JsonCellToken::Kind;
  if (text_kind(kind)) {
    switch (cell.kind) {
      case Kind::Null:
        return rows.add_null();
      case Kind::Bool:
        return rows.add_text(cell.boolean ? "true" : "false");
      case Kind::Number:
        return rows.add_text(json_number_as_read(cell.text));
      default:
        return rows.add_text(cell.text);
    }
  }
  if (number_text_kind(kind) && cell.kind == Kind::Number)
    return rows.add_text(json_number_as_read(cell.text));
  switch (cell.kind) {
    case Kind::Null:
      return rows.add_null();
    case Kind::Bool:
      return rows.add_bool(cell.boolean);
    case Kind::Number:
      // A float's negative zero comes as the integer text "-0".
      if (float_kind(kind) && cell.text == "-0") return rows.add_double(-0.0);
      return add_number(rows, cell.text);
    case Kind::String:
      if (float_kind(kind)) {
        if (const auto shown = non_finite_shown(cell.text)) return rows.add_text(*shown);
      }
      return rows.add_text(cell.text);
    case Kind::Container:
      if (float_elements) return add_float_container(rows, cell.text);
      // Decimals inside arrays, maps and tuples come as JSON numbers; one that a double would
      // change would be shown, and saved back, changed, so such a value is shown as its text.
      if (!json_numbers_exact(cell.text)) return rows.add_text(cell.text);
      return rows.add_json_text(cell.text);
  }
}

ClickHouseColumns build_result_columns(const std::vector<std::pair<std::string, std::string>>& meta) {
  ClickHouseColumns out;
  out.columns.reserve(meta.size());
  out.infos.reserve(meta.size());
  for (const auto& [name, type] : meta) {
    ClickHouseTypeInfo info = describe_clickhouse_type(type);
    ResultColumn column;
    column.name = name;
    column.type = type;
    column.kind = info.kind;
    column.primary_key = key_named(name);
    column.editability = column.primary_key ? Editability::Readonly : info.editability;
    column.nullable = info.nullable;
    column.native_type_name = type;
    out.columns.push_back(std::move(column));
    out.float_arrays.push_back(float_array_type(type));
    out.infos.push_back(std::move(info));
  }
  return out;
}

ClickHouseResultTarget::ClickHouseResultTarget(ResultRows& rows, std::function<void()> row_done,
                                               const ClickHouseByteRead* byte_read, bool row_keys)
    : rows_(rows), row_done_(std::move(row_done)), byte_read_(byte_read), row_keys_(row_keys) {}

void ClickHouseResultTarget::columns(const JsonCompactMeta& meta) {
  const bool wrapped = byte_read_ != nullptr && byte_read_->meta.size() == meta.size();
  built_ = build_result_columns(wrapped ? byte_read_->meta : meta);
  reads_.clear();
  for (std::size_t i = 0; i < built_.columns.size(); ++i) {
    reads_.push_back(ColumnRead{built_.infos[i].kind, clickhouse_string_type(built_.columns[i].type),
                                wrapped && byte_read_->hex[i], built_.float_arrays[i]});
  }
  binary_.assign(meta.size(), false);
  replaced_.assign(meta.size(), false);
  container_replaced_.assign(meta.size(), false);
  bytes_.assign(meta.size(), false);
  key_columns_ = primary_key_columns(built_.columns);
  if (!row_done_) reserve_room(meta.size());
  announced_ = true;
}

void ClickHouseResultTarget::cell(const JsonCellToken& cell) {
  const std::size_t at = next_++;
  if (at >= reads_.size()) return;
  const ColumnRead& read = reads_[at];
  if (read.strings && cell.kind == JsonCellToken::Kind::String) {
    if (read.hex && unhex_cell(cell.text, cell_bytes_)) {
      if (!binary_[at] && !is_valid_utf8(cell_bytes_)) binary_[at] = true;
      return rows_.add_text(cell_bytes_);
    }
    switch (string_bytes(cell.text)) {
      case StringBytes::NotUtf8:
        binary_[at] = true;
        break;
      case StringBytes::Replacement:
        replaced_[at] = true;
        break;
      case StringBytes::Text:
        break;
    }
  } else if (cell.kind == JsonCellToken::Kind::Container && !container_replaced_[at] &&
             holds_replacement(cell.text)) {
    container_replaced_[at] = true;
  }
  add_converted_cell(rows_, cell, read.kind, read.float_array);
}

void ClickHouseResultTarget::reserve_room(std::size_t columns) {
  // Room for this many rows, the cells' text bytes with them, within this much address space.
  // Past the threshold the allocator maps large blocks, whose pages are touched only as rows
  // fill them, so a short result costs no memory for it; a long one is not copied as it grows.
  constexpr std::size_t kRows = 1 << 17;
  constexpr std::size_t kTextBytesPerRow = 64;
  constexpr std::size_t kMaxBytes = 64 << 20;
  const std::size_t per_row = std::max<std::size_t>(columns, 1) * 16 + kTextBytesPerRow + 40;
  const std::size_t rows = std::min(kRows, kMaxBytes / per_row);
  rows_.reserve(rows, columns, rows * kTextBytesPerRow);
  keys_.reserve(rows);
}

QueryResult ClickHouseResultTarget::batch(ResultRows rows, std::uint64_t first_position) {
  QueryResult result;
  for (std::size_t i = 0; i < binary_.size(); ++i) {
    if (binary_[i] && !bytes_[i]) {
      bytes_[i] = true;
      built_.columns[i].kind = ParamKind::Bytes;
    }
  }
  binary_.assign(binary_.size(), false);
  for (std::size_t i = 0; i < container_replaced_.size(); ++i) {
    if (!container_replaced_[i] || built_.columns[i].editability == Editability::Readonly) continue;
    built_.columns[i].editability = Editability::Readonly;
    result.warnings.push_back(fmt::format(
        "Column \"{}\" holds U+FFFD inside its values, which may stand for bytes that are not UTF-8; it "
        "is read-only so the replaced text is not saved back. Select its elements with hex() to see "
        "their bytes.",
        built_.columns[i].name));
  }
  result.columns = built_.columns;
  if (std::find(bytes_.begin(), bytes_.end(), true) != bytes_.end()) {
    rows = with_base64_columns(rows, bytes_);
    keys_.truncate(0);
  }
  // Without row keys, the reader makes the keys of the columns it shows.
  if (row_keys_) {
    if (keys_.size() == rows.size() && rows_ended_ == first_position + rows.size()) {
      result.row_keys = std::move(keys_);
    } else {
      result.row_keys = compute_row_keys(rows, first_position, result.columns);
    }
  }
  keys_.truncate(0);
  result.total_rows = rows.size();
  result.rows_in_page = rows.size();
  result.page_size = rows.size();
  result.rows = std::move(rows);
  return result;
}

void ClickHouseResultTarget::end_row() {
  for (; next_ < reads_.size(); ++next_) rows_.add_null();
  next_ = 0;
  rows_.end_row();
  if (row_keys_) append_row_key(keys_, rows_, rows_.size() - 1, rows_ended_, key_columns_);
  ++rows_ended_;
  if (row_done_) row_done_();
}

}  // namespace quillmere
