#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {

// The kinds of one RESP2/RESP3 reply value.
enum class RespType : std::uint8_t {
  Nil,
  Integer,
  Bulk,
  Array,
  Simple,
  Map,
  Attribute,
  Set,
  Double,
  Boolean,
  Verbatim,
  BigNumber,
  Push,
  Error,
};

// One reply value, owning everything nested in it.
//   Bulk, Simple, Verbatim (without its format tag), BigNumber (its digits), Error: `text`.
//   Verbatim: `format` holds the three-letter tag.
//   Array, Set, Push: `elements` in the order received (a push's first element is its kind).
//   Map: `elements` holds keys and values alternately.
//   Attribute: `elements` holds the attribute pairs alternately, then the data as the last one.
struct RespValue {
  RespType type = RespType::Nil;
  std::int64_t integer = 0;
  double number = 0.0;
  bool boolean = false;
  std::string text;
  std::string format;
  std::vector<RespValue> elements;

  static RespValue nil() { return {}; }
  static RespValue bulk(std::string bytes) {
    RespValue value;
    value.type = RespType::Bulk;
    value.text = std::move(bytes);
    return value;
  }
  static RespValue array(std::vector<RespValue> items) {
    RespValue value;
    value.type = RespType::Array;
    value.elements = std::move(items);
    return value;
  }

  bool is_error() const { return type == RespType::Error; }
  // Bulk, Simple and Verbatim replies carry a text.
  bool is_text() const {
    return type == RespType::Bulk || type == RespType::Simple || type == RespType::Verbatim;
  }
  // Array and Set replies are lists; so is a Push.
  bool is_list() const { return type == RespType::Array || type == RespType::Set || type == RespType::Push; }
};

}  // namespace quillmere
