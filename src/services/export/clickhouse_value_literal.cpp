/*
 * Turns a composite ClickHouse cell, held as JSON text, into a SQL literal by walking the type and
 * the JSON side by side. clickhouse_composite_literal admits only composite base types and starts
 * a LiteralWriter, whose value() peels the wrappers off the type and hands over to sequence(),
 * nested(), map() or scalar(); the first three lead back into value() for their elements. They
 * share one cursor, pos_, which only moves forward. A false at any level ends the whole walk, and
 * the partly written output is then thrown away.
 */
#include "services/export/clickhouse_value_literal.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "providers/database/clickhouse/provider/type_registry.h"
#include "support/sql/sql_literal.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

// Every outer Nullable(...) and LowCardinality(...) layer removed.
std::string_view bare_type(std::string_view type) {
  type = trim_space(type);
  // The layers can nest, so this loops until neither wrapper matches:
  // LowCardinality(Nullable(String)) becomes Nullable(String), then String.
  while (true) {
    if (const auto inner = strip_type_wrapper(type, "Nullable")) {
      type = trim_space(*inner);
    } else if (const auto inner = strip_type_wrapper(type, "LowCardinality")) {
      type = trim_space(*inner);
    } else {
      return type;
    }
  }
}

// The arguments of a type's parentheses, split at the commas outside nested parentheses and
// quotes; an argument "name Type" (a named tuple element, a Nested column) keeps only its type.
std::vector<std::string_view> type_arguments(std::string_view arguments) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  // The index runs one past the end, where a made-up comma closes the last argument: "Int8,
  // String" is split once at its real comma and once at the end.
  for (std::size_t i = 0; i <= arguments.size(); ++i) {
    const char c = i < arguments.size() ? arguments[i] : ',';
    if (quoted) {
      // Steps over the character after a backslash, so an escaped quote inside an Enum label does
      // not end the quoted part.
      if (c == '\\') ++i;
      if (c == '\'') quoted = false;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string_view argument = trim_space(arguments.substr(start, i - start));
      const std::size_t paren = argument.find('(');
      const std::size_t space = argument.find(' ');
      // A space ahead of the first parenthesis marks a name: "a Tuple(b Int8)" becomes "Tuple(b
      // Int8)", while "Decimal(10, 2)" stays whole because its space comes later. Without a
      // parenthesis, paren is npos and so larger than any position of a space.
      if (space != std::string_view::npos && space < paren) argument = trim_space(argument.substr(space + 1));
      out.push_back(argument);
      start = i + 1;
    }
  }
  return out;
}

// The element types of `wrapper(...)`, none when the text is not one.
std::vector<std::string_view> arguments_of(std::string_view type, std::string_view wrapper) {
  const std::optional<std::string_view> inner = strip_type_wrapper(type, wrapper);
  return inner ? type_arguments(*inner) : std::vector<std::string_view>{};
}

bool number_type(std::string_view base) {
  // Matched by prefix, so every width counts without being listed, Int8 as well as UInt256.
  for (const std::string_view prefix : {"Int", "UInt", "Float", "Decimal"}) {
    if (base.starts_with(prefix)) return true;
  }
  return false;
}

// A number as ClickHouse reads it unquoted: digits with an optional sign, point and exponent.
bool number_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') {
      return false;
    }
  }
  // A sign, a point or an "e" without a digit is not a number.
  return digits;
}

// The program's and the server's words for a float's NaN and infinities.
std::optional<std::string_view> non_finite_word(std::string_view text) {
  if (text == "NaN" || text == "nan" || text == "-nan") return "nan";
  if (text == "Infinity" || text == "inf" || text == "+inf") return "inf";
  if (text == "-Infinity" || text == "-inf") return "-inf";
  return std::nullopt;
}

// Writes the JSON text's values as literals of the types they belong to, reading the text once.
class LiteralWriter {
 public:
  LiteralWriter(SqlStyle style, std::string_view json) : style_(style), json_(json) {}

  // Appends the literal of the next JSON value, or returns false when the value does not fit the
  // type. After false, `out` may hold half a literal, so a caller must give up on it.
  bool value(std::string_view type, std::string& out) {
    skip_space();
    // Tested before the type is looked at, so a null becomes NULL at any depth and for any element
    // type.
    if (at_word("null")) {
      out += "NULL";
      return true;
    }
    type = bare_type(type);
    const std::string_view base = clickhouse_base_type_name(type);
    if (base == "Array") return sequence(arguments_of(type, "Array"), true, "[", "]", out);
    if (base == "Nested") return nested(arguments_of(type, "Nested"), out);
    if (base == "Tuple") {
      const std::vector<std::string_view> elements = arguments_of(type, "Tuple");
      // ClickHouse reads "(1)" as the plain number 1, so a tuple of one element has to be written
      // with the tuple function.
      return sequence(elements, false, elements.size() == 1 ? "tuple(" : "(", ")", out);
    }
    if (base == "Map") return map(arguments_of(type, "Map"), out);
    return scalar(number_type(base), out);
  }

  bool at_end() {
    skip_space();
    return pos_ == json_.size();
  }

 private:
  void skip_space() {
    while (pos_ < json_.size() &&
           (json_[pos_] == ' ' || json_[pos_] == '\n' || json_[pos_] == '\t' || json_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool at_word(std::string_view word) {
    if (json_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool take(char c) {
    skip_space();
    if (pos_ >= json_.size() || json_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Looks for the closing quote by stepping two bytes at each backslash, so an escaped quote does
  // not end the text, then leaves decoding the escapes to the JSON parser. The cursor passes the
  // text only when it decodes.
  std::optional<std::string> string() {
    skip_space();
    if (pos_ >= json_.size() || json_[pos_] != '"') return std::nullopt;
    std::size_t end = pos_ + 1;
    while (end < json_.size() && json_[end] != '"') end += json_[end] == '\\' ? 2 : 1;
    if (end >= json_.size()) return std::nullopt;
    const nlohmann::json decoded = nlohmann::json::parse(json_.substr(pos_, end + 1 - pos_), nullptr, false);
    if (!decoded.is_string()) return std::nullopt;
    pos_ = end + 1;
    return decoded.get<std::string>();
  }

  bool scalar(bool number, std::string& out) {
    skip_space();
    if (pos_ >= json_.size()) return false;
    if (json_[pos_] == '"') {
      const std::optional<std::string> text = string();
      if (!text) return false;
      // Only a number type loses the quotes: the text "18446744073709551615" is written as bare
      // digits for a UInt64 and "NaN" as nan for a Float64, while for a String both stay string
      // literals.
      if (number && number_text(*text)) {
        out += *text;
      } else if (const auto word = number ? non_finite_word(*text) : std::nullopt) {
        out += *word;
      } else {
        out += clickhouse_string_literal(style_, *text);
      }
      return true;
    }
    if (at_word("true")) {
      out += "1";
      return true;
    }
    if (at_word("false")) {
      out += "0";
      return true;
    }
    const std::size_t start = pos_;
    while (pos_ < json_.size() && json_[pos_] != ',' && json_[pos_] != ']' && json_[pos_] != '}' &&
           json_[pos_] != ' ') {
      ++pos_;
    }
    const std::string_view token = json_.substr(start, pos_ - start);
    // Also turns away an array or object where the type wants a single value, since a token
    // starting with a bracket or brace is no number.
    if (!number_text(token)) return false;
    out += token;
    return true;
  }

  // An array of the one element type (`same`), or of the listed element types in order; a tuple
  // whose elements are named may be shown as an object of them.
  bool sequence(const std::vector<std::string_view>& types, bool same, std::string_view open,
                std::string_view close, std::string& out) {
    if (types.empty()) return false;
    // Only a tuple may come as an object; for an Array type a brace fails the bracket test that
    // follows.
    const bool object = !same && take('{');
    if (!object && !take('[')) return false;
    out += open;
    std::size_t count = 0;
    if (!take(object ? '}' : ']')) {
      do {
        // Must come before types[count] is read: a JSON value with more elements than the tuple
        // type has would otherwise index past the list.
        if (!same && count == types.size()) return false;
        if (count > 0) out += same ? "," : ", ";
        // The key is read only to step over it; the element's type is chosen by position.
        if (object && (!string() || !take(':'))) return false;
        if (!value(same ? types[0] : types[count], out)) return false;
        ++count;
      } while (take(','));
      if (!take(object ? '}' : ']')) return false;
    }
    // Too few elements fail as well, so [1] is refused for Tuple(Int8, String).
    if (!same && count != types.size()) return false;
    out += close;
    return true;
  }

  // A Nested column of one piece: an array of tuples of its columns.
  bool nested(const std::vector<std::string_view>& types, std::string& out) {
    if (!take('[')) return false;
    out += '[';
    if (!take(']')) {
      std::size_t count = 0;
      do {
        if (count++ > 0) out += ',';
        if (!sequence(types, false, types.size() == 1 ? "tuple(" : "(", ")", out)) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    out += ']';
    return true;
  }

  // Shown as an object: its keys are JSON texts, written as the key type's literals.
  bool map(const std::vector<std::string_view>& types, std::string& out) {
    if (types.size() != 2 || !take('{')) return false;
    out += "map(";
    if (!take('}')) {
      std::size_t count = 0;
      do {
        if (count++ > 0) out += ", ";
        const std::optional<std::string> key = string();
        if (!key || !take(':')) return false;
        // Encoded as a JSON string again so that the key goes through the same rules as any value:
        // the key "5" is written as 5 in a Map(UInt64, String) and as a string literal in a
        // Map(String, String). The encoded text must outlive key_writer, which keeps only a view
        // of it.
        const std::string quoted_key = nlohmann::json(*key).dump();
        LiteralWriter key_writer(style_, quoted_key);
        if (!key_writer.value(types[0], out)) return false;
        out += ", ";
        if (!value(types[1], out)) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    out += ')';
    return true;
  }

  SqlStyle style_;
  // A view, so the text passed to the constructor must live as long as the writer.
  std::string_view json_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string clickhouse_string_literal(SqlStyle style, std::string_view text) {
  std::string literal;
  // Works on the finished literal, so the quoting rules stay with sql_string_literal and only a
  // raw line feed changes, into a backslash and an n.
  for (const char c : sql_string_literal(style, text)) {
    if (c == '\n') {
      literal += "\\n";
    } else {
      literal.push_back(c);
    }
  }
  return literal;
}

bool clickhouse_type_holds_tuples(std::string_view type) {
  type = bare_type(type);
  const std::string_view base = clickhouse_base_type_name(type);
  if (base == "Tuple" || base == "Map" || base == "Nested") return true;
  // An Array is decided by its element: Array(Array(Tuple(Int8))) recurses twice and gives true,
  // Array(Int8) once and gives false.
  if (base != "Array") return false;
  const std::vector<std::string_view> element = arguments_of(type, "Array");
  return element.size() == 1 && clickhouse_type_holds_tuples(element[0]);
}

std::optional<std::string> clickhouse_composite_literal(SqlStyle style, std::string_view type,
                                                        std::string_view json_text) {
  const std::string_view base = clickhouse_base_type_name(bare_type(type));
  if (base != "Array" && base != "Tuple" && base != "Map" && base != "Nested") return std::nullopt;
  LiteralWriter writer(style, json_text);
  std::string out;
  // at_end() is needed too: value() stops after the first complete value and would accept "[1] x"
  // for an Array(Int8).
  if (!writer.value(type, out) || !writer.at_end()) return std::nullopt;
  return out;
}

}  // namespace quillmere
