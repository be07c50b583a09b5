#include "providers/database/clickhouse/provider/json_cells.h"

#include <nlohmann/json.hpp>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/compact_reader.h"
#include "support/json/json_text_append.h"

namespace quillmere {
namespace {

using nlohmann::json;

// Writes the cells of one row: scalars at the row's own level become cells, a nested array or
// object becomes one Container cell holding its compact text.
class CellWriter {
 public:
  explicit CellWriter(JsonCellRow& row) : row_(row) {}

  bool nested() const { return !first_.empty(); }

  void scalar(JsonCell cell) {
    if (!nested()) {
      row_.push_back(std::move(cell));
      return;
    }
    separate();
    std::string& out = row_.back().text;
    switch (cell.type) {
      case JsonCell::Type::Null:
        out += "null";
        break;
      case JsonCell::Type::Bool:
        out += cell.boolean ? "true" : "false";
        break;
      case JsonCell::Type::String:
        append_json_string(out, cell.text);
        break;
      default:
        out += cell.number_text();
        break;
    }
  }
  void key(const std::string& name) {
    separate();
    append_json_string(row_.back().text, name);
    row_.back().text.push_back(':');
    after_key_ = true;
  }
  void open(char bracket) {
    if (!nested()) {
      JsonCell cell;
      cell.type = JsonCell::Type::Container;
      row_.push_back(std::move(cell));
    } else {
      separate();
    }
    row_.back().text.push_back(bracket);
    first_.push_back(true);
  }
  void close(char bracket) {
    row_.back().text.push_back(bracket);
    first_.pop_back();
  }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.back()) row_.back().text.push_back(',');
    first_.back() = false;
  }

  JsonCellRow& row_;
  std::vector<bool> first_;  // per open nested container: nothing written into it yet
  bool after_key_ = false;
};

JsonCell make_bool(bool value) {
  JsonCell cell;
  cell.type = JsonCell::Type::Bool;
  cell.boolean = value;
  return cell;
}
JsonCell make_int(std::int64_t value) {
  JsonCell cell;
  cell.type = JsonCell::Type::Int;
  cell.int_value = value;
  return cell;
}
JsonCell make_uint(std::uint64_t value) {
  JsonCell cell;
  cell.type = JsonCell::Type::UInt;
  cell.uint_value = value;
  return cell;
}
JsonCell make_float(double value, const std::string& text) {
  JsonCell cell;
  cell.type = JsonCell::Type::Float;
  cell.double_value = value;
  cell.text = text;
  return cell;
}
JsonCell make_string(std::string& value) {
  JsonCell cell;
  cell.type = JsonCell::Type::String;
  cell.text = std::move(value);
  return cell;
}

// Keeps the cells of a JSONCompact body as they were sent.
class CellTarget : public JsonCompactTarget {
 public:
  explicit CellTarget(JsonCompactResult& out) : out_(out) {}

  void columns(const JsonCompactMeta& meta) override { out_.meta = meta; }
  void cell(const JsonCellToken& token) override {
    if (!row_) row_ = &out_.rows.emplace_back();
    row_->push_back(cell_of(token));
  }
  void end_row() override {
    if (!row_) out_.rows.emplace_back();
    row_ = nullptr;
  }

 private:
  static JsonCell cell_of(const JsonCellToken& token) {
    switch (token.kind) {
      case JsonCellToken::Kind::Null:
        return JsonCell{};
      case JsonCellToken::Kind::Bool:
        return make_bool(token.boolean);
      case JsonCellToken::Kind::String: {
        std::string text(token.text);
        return make_string(text);
      }
      case JsonCellToken::Kind::Container: {
        JsonCell cell;
        cell.type = JsonCell::Type::Container;
        cell.text = token.text;
        return cell;
      }
      case JsonCellToken::Kind::Number:
        break;
    }
    const JsonNumberValue number = read_json_number(token.text);
    switch (number.kind) {
      case JsonNumberValue::Kind::Int:
        return make_int(number.int_value);
      case JsonNumberValue::Kind::UInt:
        return make_uint(number.uint_value);
      default:
        return make_float(number.double_value, std::string(token.text));
    }
  }

  JsonCompactResult& out_;
  JsonCellRow* row_ = nullptr;
};

// The SAX events of one row line: the cells of the outer array.
class RowHandler : public nlohmann::json_sax<json> {
 public:
  explicit RowHandler(JsonCellRow& row) : writer_(row) {}

  bool null() override { return scalar(JsonCell{}); }
  bool boolean(bool value) override { return scalar(make_bool(value)); }
  bool number_integer(number_integer_t value) override { return scalar(make_int(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(make_uint(value)); }
  bool number_float(number_float_t value, const string_t& text) override {
    return scalar(make_float(value, text));
  }
  bool string(string_t& value) override { return scalar(make_string(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open('{'); }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  bool key(string_t& name) override {
    writer_.key(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar(JsonCell cell) {
    if (depth_ == 0) return false;  // not an array
    writer_.scalar(std::move(cell));
    return true;
  }
  bool open(char bracket) {
    if (depth_ == 0 && bracket != '[') return false;
    if (depth_ > 0) writer_.open(bracket);
    ++depth_;
    return true;
  }
  bool close(char bracket) {
    --depth_;
    if (depth_ > 0) writer_.close(bracket);
    return true;
  }

  CellWriter writer_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string JsonCell::number_text() const {
  switch (type) {
    case Type::Int:
      return std::to_string(int_value);
    case Type::UInt:
      return std::to_string(uint_value);
    default:
      return text;
  }
}

JsonCompactResult decode_json_compact(std::string_view body, std::uint64_t max_value_bytes) {
  JsonCompactResult out;
  CellTarget target(out);
  JsonCompactReader reader(target, max_value_bytes);
  reader.feed(body);
  reader.finish();
  return out;
}

std::optional<JsonCellRow> parse_json_cell_row(std::string_view line) {
  JsonCellRow row;
  RowHandler handler(row);
  if (!json::sax_parse(line.begin(), line.end(), &handler)) return std::nullopt;
  return row;
}

}  // namespace quillmere
