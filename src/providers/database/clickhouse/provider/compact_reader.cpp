/*
 * Turns the token events of a pushed JSON lexer into column and row calls on a target. Chunks pass
 * from the reader through its Walker to the lexer, which calls back into the Walker as its token
 * sink. There the nesting depth and the current section decide whether a token describes a column,
 * is a cell, belongs to a container cell or is skipped. Rows go straight out once the columns are
 * announced; otherwise they are copied and wait, so `finish` has to follow the last `feed` to
 * deliver them.
 */
#include "providers/database/clickhouse/provider/compact_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/container_text.h"
#include "providers/database/clickhouse/provider/json_push_lexer.h"

namespace quillmere {
namespace {

// A cell kept until the columns are known (a body whose `data` comes before its `meta`).
struct KeptCell {
  JsonCellToken::Kind kind;
  bool boolean;
  // An owned copy: a token's text is a view that ends with the call, while these cells wait until
  // `finish`.
  std::string text;
};

}  // namespace

std::string_view json_number_as_read(std::string_view text) {
  return text == "-0" ? std::string_view("0") : text;
}

// Integers are tried first and fall through to double when 64 bits do not hold them: "-5" gives
// Int, "5" gives UInt, and "18446744073709551616", one past the UInt range, gives a Double. Empty
// text fails both conversions and throws.
JsonNumberValue read_json_number(std::string_view text) {
  JsonNumberValue out;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // A byte loop: find_first_of searches its set once per byte of the text.
  const bool integral =
      std::none_of(text.begin(), text.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; });
  if (integral) {
    if (!text.empty() && text.front() == '-') {
      if (std::from_chars(begin, end, out.int_value).ec == std::errc()) return out;
    } else {
      out.kind = JsonNumberValue::Kind::UInt;
      if (std::from_chars(begin, end, out.uint_value).ec == std::errc()) return out;
    }
  }
  out.kind = JsonNumberValue::Kind::Double;
  const auto parsed = std::from_chars(begin, end, out.double_value);
  if (parsed.ec != std::errc() || !std::isfinite(out.double_value))
    throw clickhouse_parse_error(fmt::format("number overflow parsing '{}'", text));
  return out;
}

// The body's structure: `depth_` counts the containers open before an event; the root object is
// depth 0, its `meta` and `data` arrays 1, their entries 2, a row's cells 3.
class JsonCompactReader::Walker : public JsonTokenSink {
 public:
  Walker(JsonCompactTarget& target, std::uint64_t max_value_bytes)
      : target_(target), container_(max_value_bytes), lexer_(*this, max_value_bytes) {}

  void feed(std::string_view chunk) { lexer_.feed(chunk); }
  std::optional<std::uint64_t> malformed_at() const { return lexer_.failed_at(); }
  // Closes the lexer first, so an error it throws at the end of the body comes before any kept row
  // goes out. The columns are announced here only if no `meta` array did so.
  void finish() {
    lexer_.finish();
    if (!announced_) announce();
    for (const auto& row : kept_rows_) {
      for (const KeptCell& kept : row) target_.cell(JsonCellToken{kept.kind, kept.boolean, kept.text});
      target_.end_row();
    }
    kept_rows_.clear();
  }

  void start_object() override { open('{'); }
  void end_object() override { close('}'); }
  void start_array() override { open('['); }
  void end_array() override { close(']'); }
  void key(std::string_view name) override {
    if (depth_ == 1 && root_is_object_) root_key_ = name;
    if (section_ == Section::Meta && depth_ == 3) meta_key_ = name;
    if (in_cells_ && depth_ > 3) container_.key(name);
  }
  void string(std::string_view value) override {
    // `open` has already added this entry to `meta_`, so its strings fill the last pair. Keys
    // other than "name" and "type" leave the defaults in place.
    if (section_ == Section::Meta && depth_ == 3 && in_meta_object_) {
      if (meta_key_ == "name") meta_.back().first = value;
      if (meta_key_ == "type") meta_.back().second = value;
      return;
    }
    scalar(JsonCellToken{JsonCellToken::Kind::String, false, value});
  }
  void number(std::string_view text) override {
    scalar(JsonCellToken{JsonCellToken::Kind::Number, false, text});
  }
  void literal(Literal value) override {
    if (value == Literal::Null) return scalar(JsonCellToken{});
    scalar(JsonCellToken{JsonCellToken::Kind::Bool, value == Literal::True, {}});
  }

 private:
  enum class Section { None, Meta, Data };

  void announce() {
    announced_ = true;
    target_.columns(meta_);
  }

  void emit(const JsonCellToken& cell) {
    if (direct_) return target_.cell(cell);
    kept_rows_.back().push_back(KeptCell{cell.kind, cell.boolean, std::string(cell.text)});
  }
  void begin_row() {
    if (!direct_) kept_rows_.emplace_back();
  }
  void end_row() {
    if (direct_) target_.end_row();
  }

  // A bare value still counts as an entry at depth 2: in `meta` it holds a column's place, in
  // `data` it is a row without cells. In `[[7,[2,3]]]` under `data`, 7 arrives at depth 3 and is a
  // cell itself, while 2 and 3 arrive at depth 4 and go into the container's text.
  void scalar(const JsonCellToken& cell) {
    if (section_ == Section::Meta && depth_ == 2) meta_.emplace_back("", "String");
    if (section_ == Section::Data && depth_ == 2) {
      begin_row();
      end_row();
    }
    if (!in_cells_ || depth_ < 3) return;
    if (depth_ == 3) return emit(cell);
    container_.scalar(cell);
  }

  void open(char bracket) {
    if (depth_ == 0) root_is_object_ = bracket == '{';
    if (depth_ == 1 && root_is_object_ && bracket == '[') {
      section_ = root_key_ == "meta" ? Section::Meta : root_key_ == "data" ? Section::Data : Section::None;
      // Settled once per `data` array: if the columns are not out yet, all its rows are kept, even
      // when `meta` follows directly after.
      if (section_ == Section::Data) direct_ = announced_;
    }
    if (section_ == Section::Meta && depth_ == 2) {
      meta_.emplace_back("", "String");
      in_meta_object_ = bracket == '{';
      meta_key_.clear();
    }
    if (section_ == Section::Data && depth_ == 2) {
      begin_row();
      in_cells_ = bracket == '[';
    }
    if (in_cells_ && depth_ >= 3) {
      // The last container's text is dropped only now, because the token passed to `emit` was a
      // view of it.
      if (depth_ == 3) container_.clear();
      container_.start(bracket);
    }
    ++depth_;
  }

  void close(char bracket) {
    // Lowered first, so the checks below see the same depth that `open` saw for the matching
    // bracket.
    --depth_;
    if (in_cells_ && depth_ >= 3 && container_.end(bracket)) {
      emit(JsonCellToken{JsonCellToken::Kind::Container, false, container_.text()});
    }
    if (depth_ == 2) {
      if (section_ == Section::Data) end_row();
      in_cells_ = false;
      in_meta_object_ = false;
    }
    if (depth_ == 1) {
      if (section_ == Section::Meta && !announced_) announce();
      // Without this reset, a later object or array under another root key would still be read as
      // columns or rows.
      section_ = Section::None;
    }
  }

  JsonCompactTarget& target_;
  ContainerText container_;
  JsonPushLexer lexer_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  std::string root_key_;
  Section section_ = Section::None;
  JsonCompactMeta meta_;
  bool in_meta_object_ = false;
  std::string meta_key_;
  bool announced_ = false;
  bool direct_ = false;  // the rows of this `data` go to the target as they are read
  bool in_cells_ = false;
  std::vector<std::vector<KeptCell>> kept_rows_;
};

JsonCompactReader::JsonCompactReader(JsonCompactTarget& target, std::uint64_t max_value_bytes)
    : walker_(std::make_unique<Walker>(target, max_value_bytes)) {}

// Defined here because the unique_ptr needs the complete Walker type to destroy it, and the header
// only declares it.
JsonCompactReader::~JsonCompactReader() = default;

void JsonCompactReader::feed(std::string_view chunk) { walker_->feed(chunk); }

void JsonCompactReader::finish() { walker_->finish(); }

std::optional<std::uint64_t> JsonCompactReader::malformed_at() const { return walker_->malformed_at(); }

}  // namespace quillmere
