#pragma once

#include <memory>
#include <string_view>

#include "support/json/json.h"
#include "support/json/json_read_error.h"
#include "support/json/value_reader.h"

namespace quillmere {

// A JSON text parsed by our own strict parser, which keeps where each value lies so that reader
// errors can name a line and column. Malformed text, a repeated key in any object ("duplicate
// field `k`") and nesting of 128 levels are refused while parsing.
class JsonText {
 public:
  // Throws JsonReadError with the parser's message, e.g. "expected value at line 1 column 1".
  // The text must outlive this object.
  explicit JsonText(std::string_view text);
  ~JsonText();
  JsonText(JsonText&&) noexcept;
  JsonText& operator=(JsonText&&) noexcept;

  const Json& root() const;

  // Rethrows a reader error raised on a node of root() with " at line L column C" appended
  // (the end of the node, or the place that reader would name). An enumeration that is neither a
  // text nor a one-member object is a fault of the text's shape, reported as "expected value".
  [[noreturn]] void throw_positioned(const JsonReadError& error) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads T from JSON text with the rules of JsonReader<T>; every fault throws JsonReadError whose
// text ends with the position.
template <typename T>
T read_json_text(std::string_view text) {
  const JsonText document(text);
  try {
    return JsonReader<T>::read(document.root());
  } catch (const JsonReadError& e) {
    document.throw_positioned(e);
  }
}

// The value of a JSON text, with the parser's faults as above.
Json parse_json_text(std::string_view text);

// The same, relaxed in one place: inside each element of the array that is the root object's member
// `member` (at any depth within the element) a repeated key is accepted, and its later value
// replaces the earlier one where that stood. For formats whose list elements are read one by one by
// readers that take the last value, while the rest of the document stays strict.
Json parse_json_text_later_key_wins_in(std::string_view text, std::string_view member);

}  // namespace quillmere
