#include "providers/database/clickhouse/provider/json_cells.h"

#include <nlohmann/json.hpp>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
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

// The SAX events of a JSONCompact body. `depth_` counts the containers open before an event.
class CompactHandler : public nlohmann::json_sax<json> {
 public:
  // With a sink, the rows of a body whose `meta` comes before its `data` (as ClickHouse writes
  // it) go to the sink one by one instead of into `out.rows`.
  CompactHandler(JsonCompactResult& out, const JsonRowSink* sink) : out_(out), sink_(sink) {}

  bool null() override { return scalar(JsonCell{}); }
  bool boolean(bool value) override { return scalar(make_bool(value)); }
  bool number_integer(number_integer_t value) override { return scalar(make_int(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(make_uint(value)); }
  bool number_float(number_float_t value, const string_t& text) override {
    return scalar(make_float(value, text));
  }
  bool string(string_t& value) override {
    if (section_ == Section::Meta && depth_ == 3 && in_meta_object_) {
      if (meta_key_ == "name") out_.meta.back().first = value;
      if (meta_key_ == "type") out_.meta.back().second = value;
      return true;
    }
    return scalar(make_string(value));
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open('{'); }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  bool key(string_t& name) override {
    if (depth_ == 1 && root_is_object_) root_key_ = name;
    if (section_ == Section::Meta && depth_ == 3) meta_key_ = name;
    if (row_writer_ && depth_ > 3) row_writer_->key(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    throw clickhouse_parse_error(error.what());
  }

 private:
  enum class Section { None, Meta, Data };

  bool scalar(JsonCell cell) {
    if (section_ == Section::Meta && depth_ == 2) out_.meta.emplace_back("", "String");
    if (section_ == Section::Data && depth_ == 2) {
      if (direct_) {
        (*sink_)(out_.meta, JsonCellRow{});
      } else {
        out_.rows.emplace_back();
      }
    }
    if (row_writer_ && depth_ >= 3) row_writer_->scalar(std::move(cell));
    return true;
  }

  bool open(char bracket) {
    if (depth_ == 0) root_is_object_ = bracket == '{';
    if (depth_ == 1 && root_is_object_ && bracket == '[') {
      section_ = root_key_ == "meta" ? Section::Meta : root_key_ == "data" ? Section::Data : Section::None;
      direct_ = section_ == Section::Data && sink_ && meta_seen_;
    }
    if (section_ == Section::Meta && depth_ == 2) {
      out_.meta.emplace_back("", "String");
      in_meta_object_ = bracket == '{';
      meta_key_.clear();
    }
    if (section_ == Section::Data && depth_ == 2) {
      JsonCellRow* row = &scratch_;
      if (direct_) {
        scratch_.clear();
      } else {
        row = &out_.rows.emplace_back();
      }
      if (bracket == '[')
        row_writer_.emplace(*row);
      else if (direct_)
        (*sink_)(out_.meta, scratch_);
    }
    if (row_writer_ && depth_ >= 3) row_writer_->open(bracket);
    ++depth_;
    return true;
  }

  bool close(char bracket) {
    --depth_;
    if (row_writer_ && depth_ >= 3) row_writer_->close(bracket);
    if (depth_ == 2) {
      if (row_writer_ && direct_) (*sink_)(out_.meta, scratch_);
      row_writer_.reset();
      in_meta_object_ = false;
    }
    if (depth_ == 1) {
      if (section_ == Section::Meta) meta_seen_ = true;
      section_ = Section::None;
    }
    return true;
  }

  JsonCompactResult& out_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  std::string root_key_;
  Section section_ = Section::None;
  bool in_meta_object_ = false;
  std::string meta_key_;
  std::optional<CellWriter> row_writer_;
  const JsonRowSink* sink_ = nullptr;
  bool meta_seen_ = false;
  bool direct_ = false;
  JsonCellRow scratch_;  // the row being read in direct mode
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

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f") == std::string_view::npos; }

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

JsonCompactResult decode_json_compact(std::string_view body, const JsonRowSink* sink) {
  JsonCompactResult out;
  if (is_blank(body)) return out;
  CompactHandler handler(out, sink);
  json::sax_parse(body.begin(), body.end(), &handler);
  return out;
}

std::optional<JsonCellRow> parse_json_cell_row(std::string_view line) {
  JsonCellRow row;
  RowHandler handler(row);
  if (!json::sax_parse(line.begin(), line.end(), &handler)) return std::nullopt;
  return row;
}

}  // namespace quillmere
