#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/json/json.h"

namespace quillmere {

// Where, relative to the offending node, the text reader places an error. The places follow the
// reader the front end's texts were written against, so positions match what users already see.
enum class JsonErrorSite {
  NodeEnd,     // the last character of the node
  BeforeNode,  // the character before the node (a container met where a plain value was wanted)
  VariantKey,  // the closing quote of the object's first key (an enumeration name given as a key)
  EnumShape,   // an enumeration that is neither a text nor a one-member object: a syntax fault in text
};

// The failure of a JSON reader. what() is the user-facing text. The node (when known) points into
// the value that was being read; it is valid only while that value lives and lets the text reader
// append the position of the fault.
class JsonReadError : public std::runtime_error {
 public:
  explicit JsonReadError(const std::string& message, const Json* node = nullptr,
                         JsonErrorSite site = JsonErrorSite::NodeEnd);

  const Json* node() const noexcept { return node_; }
  JsonErrorSite site() const noexcept { return site_; }

 private:
  const Json* node_;
  JsonErrorSite site_;
};

// "invalid type: {value}, expected {expected}", for callers that pick their own site.
std::string invalid_type_message(const Json& node, std::string_view expected);

// The standard failures. `expected` completes "expected ...", e.g. "a string", "u16", "struct X".
[[noreturn]] void throw_invalid_type(const Json& node, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Json& node, std::string_view expected);
[[noreturn]] void throw_invalid_length(const Json& node, std::size_t length, std::string_view expected);
[[noreturn]] void throw_missing_field(const Json& record, std::string_view key);

// "unknown variant `x`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

}  // namespace quillmere
