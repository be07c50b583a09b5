#pragma once

// Internal to the text reader (includes the full JSON header); use support/json/text_reader.h.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace quillmere {

// Where one value lies in the text, as byte offsets: [begin, end), and for the value of an object
// member the offset just past its key's closing quote (0 otherwise).
struct JsonTextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t key_end = 0;
};

// The parsed value and the span of each of its nodes. Spans are in document order, which is the
// order in which a pre-order walk of the value meets its nodes (objects keep their members in text
// order and never hold a key twice).
struct ParsedJsonText {
  Json root;
  std::vector<JsonTextSpan> spans;
};

// Parses JSON text strictly. Faults throw JsonReadError (no node) with the parser's message and
// " at line L column C": malformed text, a key repeated in an object ("duplicate field `k`"),
// invalid UTF-8 in a string, a number too large for a double, nesting of 128 levels. Linear in the
// text; recursion is bounded by the nesting limit.
ParsedJsonText parse_json_text_with_spans(std::string_view text);

// The value alone (no spans), with repeated keys accepted inside the elements of the root object's
// member `later_key_wins_member` (empty: nowhere); see parse_json_text_later_key_wins_in.
// When `fault_path` is given, a fault first fills it with the keys of the object members being read
// at the fault, outermost first (for a repeated key, that key last), so that a caller can say which
// part of the document was refused. With `exact_long_integers`, an integer past 64 bits is kept as
// its digits (support/json/json_exact_number.h) rather than read as a double.
Json parse_json_text_value(std::string_view text, std::string_view later_key_wins_member,
                           std::vector<std::string>* fault_path = nullptr, bool exact_long_integers = false);

// " at line L column C" for the byte offset `index`: the line and column of the last byte before
// it (column 0 when no byte of that line precedes it); columns count bytes.
std::string json_text_position(std::string_view text, std::size_t index);

}  // namespace quillmere
