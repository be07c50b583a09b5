#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/compact_reader.h"
#include "support/json/json_text_append.h"

namespace quillmere {

// The compact text of one container cell (an array or object inside a row), written as its
// tokens arrive and bounded by the value cap: strings written again by the project's JSON writer,
// numbers as read (json_number_as_read). Not thread-safe.
class ContainerText {
 public:
  explicit ContainerText(std::uint64_t cap) : cap_(cap) {}

  bool open() const { return !first_.empty(); }
  std::string_view text() const { return text_; }

  void start(char bracket) {
    if (open()) separate();
    text_.push_back(bracket);
    first_.push_back(true);
    check();
  }
  // True when the outermost container ended.
  bool end(char bracket) {
    text_.push_back(bracket);
    first_.pop_back();
    check();
    return first_.empty();
  }
  void key(std::string_view name) {
    separate();
    append_json_string(text_, name);
    text_.push_back(':');
    after_key_ = true;
    check();
  }
  void scalar(const JsonCellToken& cell) {
    separate();
    switch (cell.kind) {
      case JsonCellToken::Kind::Null:
        text_ += "null";
        break;
      case JsonCellToken::Kind::Bool:
        text_ += cell.boolean ? "true" : "false";
        break;
      case JsonCellToken::Kind::String:
        append_json_string(text_, cell.text);
        break;
      default:
        text_ += json_number_as_read(cell.text);
        break;
    }
    check();
  }
  void clear() { text_.clear(); }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.back()) text_.push_back(',');
    first_.back() = false;
  }
  void check() const {
    if (text_.size() > cap_) throw clickhouse_value_cap_error(cap_);
  }

  const std::uint64_t cap_;
  std::string text_;
  std::vector<bool> first_;  // per open container: nothing written into it yet
  bool after_key_ = false;
};

}  // namespace quillmere
