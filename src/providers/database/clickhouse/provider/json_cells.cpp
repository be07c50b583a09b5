#include "providers/database/clickhouse/provider/json_cells.h"

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/compact_reader.h"

namespace quillmere {
namespace {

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
JsonCell make_text(JsonCell::Type type, std::string_view text) {
  JsonCell cell;
  cell.type = type;
  cell.text = text;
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
      case JsonCellToken::Kind::String:
        return make_text(JsonCell::Type::String, token.text);
      case JsonCellToken::Kind::Container:
        return make_text(JsonCell::Type::Container, token.text);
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

}  // namespace quillmere
