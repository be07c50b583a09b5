/*
 * Parses JSON text into a Json value by recursive descent and reports the first fault as an
 * exception with its line and column. Both entry points build a Parser for a single call. parse()
 * reads the root through parse_value(), which dispatches on the first byte, and array() and
 * object() call back into it for what they hold. All methods share one position, and the
 * repeated-key rule travels down to nested objects in flags on the parser. A throw leaves those
 * flags and the open keys as they stood, so a Parser serves one parse.
 */
#include "support/json/json_text_parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>

#include "support/json/json_escape.h"
#include "support/json/json_exact_number.h"
#include "support/json/json_read_error.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

constexpr char kEofInValue[] = "EOF while parsing a value";
constexpr char kEofInString[] = "EOF while parsing a string";
constexpr char kEofInObject[] = "EOF while parsing an object";

// Deeper nesting than this is refused; it bounds the parser's recursion.
constexpr int kMaxDepth = 128;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Recursive descent over the text. The fault positions follow the reader whose messages the front
// end knows: error() reports the last byte consumed, peek_error() the byte looked at but not taken.
class Parser {
 public:
  // `spans` and `fault_path` may be null (none kept); `later_key_wins_member` and `fault_path` as
  // for parse_json_text_value.
  Parser(std::string_view text, std::vector<JsonTextSpan>* spans, std::string_view later_key_wins_member,
         std::vector<std::string>* fault_path = nullptr, bool exact_long_integers = false)
      : text_(text),
        later_key_wins_member_(later_key_wins_member),
        exact_long_integers_(exact_long_integers),
        spans_(spans),
        fault_path_(fault_path) {}

  Json parse() {
    Json root = parse_value(0);
    // Blanks may follow the root value; any other byte is a fault.
    if (peek_ws() >= 0) throw peek_error("trailing characters");
    return root;
  }

 private:
  JsonReadError error(std::string_view message) const { return at(message, pos_); }
  JsonReadError peek_error(std::string_view message) const {
    // In "[1 2]" the 2 is looked at with pos_ at 3, so the index is 4 and the message says column
    // 4. At the end of the text the index stays at the text's size.
    return at(message, std::min(text_.size(), pos_ + 1));
  }
  JsonReadError at(std::string_view message, std::size_t index) const {
    // The keys are copied here, before the throw, because unwinding destroys the strings that
    // open_keys_ points to.
    if (fault_path_) {
      fault_path_->clear();
      for (const std::string* key : open_keys_) fault_path_->push_back(*key);
    }
    return JsonReadError(std::string(message) + json_text_position(text_, index));
  }

  // Bytes are widened as unsigned, so -1 for the end of the text cannot be mistaken for one.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  int peek_ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
      ++pos_;
    }
    return peek();
  }

  Json parse_value(std::size_t key_end) {
    // Taken and cleared at once, so the flag applies to this value alone; an object or scalar
    // drops it, and nested values do not see it.
    const bool lenient_elements = std::exchange(next_array_lenient_, false);
    const int c = peek_ws();
    if (c < 0) throw peek_error(kEofInValue);
    const std::size_t span = spans_ ? spans_->size() : 0;
    // Pushed before the children are read, which puts the spans in pre-order. The end is set later
    // through the index, as the children's pushes may move the vector's storage.
    if (spans_) spans_->push_back({pos_, 0, key_end});
    Json value;
    switch (c) {
      case 'n':
        ++pos_, ident("ull");
        break;
      case 't':
        ++pos_, ident("rue"), value = true;
        break;
      case 'f':
        ++pos_, ident("alse"), value = false;
        break;
      case '-':
        // The sign is consumed here; number() reaches one byte back to include it.
        ++pos_, value = number(false);
        break;
      case '"':
        ++pos_, value = string();
        break;
      case '[':
        value = array(lenient_elements);
        break;
      case '{':
        value = object();
        break;
      default:
        if (!is_digit(c)) throw peek_error("expected value");
        value = number(true);
    }
    if (spans_) (*spans_)[span].end = pos_;
    return value;
  }

  void ident(std::string_view rest) {
    for (char expected : rest) {
      if (pos_ >= text_.size()) throw error(kEofInValue);
      // The byte is taken before it is compared, so the fault position is that of the wrong byte
      // itself.
      if (text_[pos_++] != expected) throw error("expected ident");
    }
  }

  void enter() {
    // The count starts at 128 and the bracket that brings it to 0 is refused, so 127 open levels
    // pass and the 128th fails. The closing bracket gives the level back.
    if (--remaining_depth_ == 0) throw peek_error("recursion limit exceeded");
    ++pos_;
  }

  // `lenient_elements`: repeated keys are accepted anywhere inside each element.
  Json array(bool lenient_elements) {
    enter();
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    for (bool first = true;; first = false) {
      int c = peek_ws();
      if (c == ']') break;
      if (c == ',' && !first) {
        ++pos_;
        c = peek_ws();
      } else if (c < 0) {
        throw peek_error("EOF while parsing a list");
      } else if (!first) {
        throw peek_error("expected `,` or `]`");
      }
      // Only a comma just taken can lead here with a closing bracket, as in [1,]. A leading comma,
      // as in [,1], falls through to parse_value() and fails as "expected value".
      if (c == ']') throw peek_error("trailing comma");
      if (c < 0) throw peek_error(kEofInValue);
      const bool outer = later_key_wins_;
      // Once on, the rule stays on for everything nested in the element; the saved value is
      // restored so that it ends with the element.
      later_key_wins_ = outer || lenient_elements;
      elements.push_back(parse_value(0));
      later_key_wins_ = outer;
    }
    ++pos_;
    ++remaining_depth_;
    return out;
  }

  Json object() {
    // Must be read before enter() lowers the count: only an object that is the whole document sees
    // the full depth.
    const bool is_root = remaining_depth_ == kMaxDepth;
    enter();
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    // Each key with the index of its member.
    std::unordered_map<std::string, std::size_t> keys;
    for (bool first = true;; first = false) {
      int c = peek_ws();
      if (c == '}') break;
      if (c == ',' && !first) {
        ++pos_;
        c = peek_ws();
      } else if (c < 0) {
        throw peek_error(kEofInObject);
      } else if (!first) {
        throw peek_error("expected `,` or `}`");
      }
      if (c == '}') throw peek_error("trailing comma");
      if (c < 0) throw peek_error(kEofInValue);
      if (c != '"') throw peek_error("key must be a string");
      ++pos_;
      std::string key = string();
      const std::size_t key_end = pos_;
      // Pushed before the repeated-key check so that a refused key is the last one in the fault
      // path.
      open_keys_.push_back(&key);
      // The index noted is the one the new member will get when it is appended below.
      const auto [known, added] = keys.try_emplace(key, members.size());
      if (!added && !later_key_wins_) {
        // Skipping blanks first moves the reported position: for {"a":1,"a":2} it is column 10,
        // the closing quote, and blanks after the key would push it further.
        peek_ws();
        throw error("duplicate field `" + key + "`");
      }
      c = peek_ws();
      if (c < 0) throw peek_error(kEofInObject);
      if (c != ':') throw peek_error("expected `:`");
      ++pos_;
      next_array_lenient_ = is_root && !later_key_wins_member_.empty() && key == later_key_wins_member_;
      Json value = parse_value(key_end);
      // Must come before the key is moved into the object, while the pointer still refers to its
      // text.
      open_keys_.pop_back();
      // The later value takes the earlier member's place: {"a":1,"b":2,"a":3} gives a=3, then b=2.
      if (!added) {
        (members.begin() + static_cast<std::ptrdiff_t>(known->second))->second = std::move(value);
        continue;
      }
      // The key is new, so append directly: the object's own emplace searches it.
      members.emplace_back(std::move(key), std::move(value));
    }
    ++pos_;
    ++remaining_depth_;
    return out;
  }

  // After the opening quote.
  std::string string() {
    std::string out;
    std::size_t start = pos_;
    for (;;) {
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20) {
        ++pos_;
      }
      if (pos_ == text_.size()) throw error(kEofInString);
      const char c = text_[pos_];
      if (c == '"') {
        out.append(text_.substr(start, pos_ - start));
        ++pos_;
        // Checked once over the decoded string, after the closing quote is taken, so the fault
        // points at that quote and not at the bad byte.
        if (!is_valid_utf8(out)) throw error("invalid unicode code point");
        return out;
      }
      if (c != '\\') {
        // Taken first so that error() points at the control character.
        ++pos_;
        throw error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      escape(out);
      start = pos_;
    }
  }

  void escape(std::string& out) {
    switch (read_json_escape(text_, pos_, &out)) {
      case JsonEscapeFault::None:
        return;
      case JsonEscapeFault::EndOfText:
        throw error(kEofInString);
      case JsonEscapeFault::Invalid:
        throw error("invalid escape");
      case JsonEscapeFault::LoneSurrogate:
        throw error("lone leading surrogate in hex escape");
      case JsonEscapeFault::UnpairedHigh:
        throw error("unexpected end of hex escape");
    }
  }

  // After an optional minus sign. Integers that fit are kept exact (unsigned when not negative);
  // every other number, "-0" included, becomes a double, but for a longer integer when the caller
  // keeps those as their digits.
  Json number(bool positive) {
    const std::size_t begin = positive ? pos_ : pos_ - 1;
    if (pos_ == text_.size()) throw error(kEofInValue);
    const char lead = text_[pos_++];
    if (!is_digit(lead)) throw error("invalid number");
    if (lead == '0' && is_digit(peek())) throw peek_error("invalid number");
    std::uint64_t magnitude = static_cast<std::uint64_t>(lead - '0');
    bool exact = true;
    // Order of magnitude of the first significant digit, for telling overflow from underflow.
    std::int64_t int_digits = 1;
    // Index of the first nonzero digit, counted from the start of the number without the point; -1
    // while there is none. In 0.05 it becomes 2.
    std::int64_t first_significant = lead == '0' ? -1 : 0;
    std::int64_t digit_index = 1;
    if (lead != '0') {
      while (is_digit(peek())) {
        const auto d = static_cast<std::uint64_t>(text_[pos_++] - '0');
        // Tests for overflow before multiplying: 18446744073709551615 passes, while a last digit
        // of 6 fails. After that `magnitude` has wrapped and is not used as the value.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) exact = false;
        magnitude = magnitude * 10 + d;
        ++int_digits, ++digit_index;
      }
    }
    bool is_float = !exact;
    bool fraction_or_exponent = false;
    if (peek() == '.') {
      is_float = fraction_or_exponent = true;
      ++pos_;
      if (!is_digit(peek())) throw peek_error(pos_ < text_.size() ? "invalid number" : kEofInValue);
      while (is_digit(peek())) {
        if (first_significant < 0 && text_[pos_] != '0') first_significant = digit_index;
        ++pos_, ++digit_index;
      }
    }
    std::int64_t exponent = 0;
    if (peek() == 'e' || peek() == 'E') {
      is_float = fraction_or_exponent = true;
      ++pos_;
      bool negative_exp = false;
      if (peek() == '+' || peek() == '-') negative_exp = text_[pos_++] == '-';
      if (pos_ == text_.size()) throw error(kEofInValue);
      if (!is_digit(text_[pos_++])) throw error("invalid number");
      exponent = text_[pos_ - 1] - '0';
      while (is_digit(peek())) {
        exponent = exponent * 10 + (text_[pos_++] - '0');
        // Stopping here keeps the exponent far from overflowing its own 64 bits. A nonzero number
        // with a huge positive exponent is refused; zero digits or a negative exponent give a zero
        // of the right sign.
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          if (first_significant >= 0 && !negative_exp) throw error("number out of range");
          while (is_digit(peek())) ++pos_;
          return Json(positive ? 0.0 : -0.0);
        }
      }
      if (negative_exp) exponent = -exponent;
    }
    if (!is_float) {
      if (positive) return Json(magnitude);
      // Zero is left out so that "-0" keeps its sign as a double. The limit of 2^63 admits the
      // lowest signed value, which the unsigned subtraction yields without overflow.
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        return Json(static_cast<std::int64_t>(0 - magnitude));
      }
    }
    double value = 0;
    const auto res = std::from_chars(text_.data() + begin, text_.data() + pos_, value);
    if (res.ec == std::errc::result_out_of_range) {
      // from_chars reports too large and too small alike, so the decimal order decides: 1e400
      // gives 400 and is refused, 1e-400 gives -400 and becomes zero.
      if (first_significant >= 0 && int_digits - 1 - first_significant + exponent >= 0) {
        throw error("number out of range");
      }
      value = positive ? 0.0 : -0.0;
    }
    // An integer here is "-0" or past the 64-bit range of its sign.
    const bool negative_zero = exact && magnitude == 0;
    // Integers beyond the range of a double were refused above, so the digits kept here belong to
    // ones a double could approximate.
    if (exact_long_integers_ && !fraction_or_exponent && !negative_zero) {
      return json_exact_number(text_.substr(begin, pos_ - begin));
    }
    return Json(value);
  }

  std::string_view text_;
  std::string_view later_key_wins_member_;
  bool exact_long_integers_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth;
  std::vector<JsonTextSpan>* spans_;
  // Inside an element of the relaxed array; and whether the value about to be parsed is that array.
  bool later_key_wins_ = false;
  bool next_array_lenient_ = false;
  std::vector<std::string>* fault_path_;
  // The keys of the members whose values are being read; they live in the frames of object().
  std::vector<const std::string*> open_keys_;
};

}  // namespace

ParsedJsonText parse_json_text_with_spans(std::string_view text) {
  ParsedJsonText out;
  // With no lenient member named, a repeated key is refused, so no span is left for a value that
  // was replaced.
  out.root = Parser(text, &out.spans, {}).parse();
  return out;
}

Json parse_json_text_value(std::string_view text, std::string_view later_key_wins_member,
                           std::vector<std::string>* fault_path, bool exact_long_integers) {
  return Parser(text, nullptr, later_key_wins_member, fault_path, exact_long_integers).parse();
}

std::string json_text_position(std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Scans from the start of the text, a cost paid only when a position is asked for. An index just
  // past a line break gives the next line, column 0.
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, line_start = i + 1;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

}  // namespace quillmere
