#include "providers/database/clickhouse/provider/json_push_lexer.h"

#include <fmt/format.h>

#include <cstring>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "support/text/byte_words.h"
#include "support/text/hex_digit.h"

namespace quillmere {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// Where the longest run of JSON's number form from `i` ends, and whether that run is a whole
// number (false for "-", "1." or "1e", whose next byte in `text` is needed).
struct NumberRun {
  std::size_t end;
  bool whole;
};
NumberRun json_number_run(std::string_view text, std::size_t i) {
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return {i, false};
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return {i, false};
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return {i, false};
  }
  return {i, true};
}

// JSON's number form: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  const NumberRun run = json_number_run(text, 0);
  return run.whole && run.end == text.size();
}

// The first quote or backslash from `at`, skipping eight bytes at a time where neither is (the
// library's find_first_of searches its set once per byte).
std::size_t find_quote_or_backslash(std::string_view text, std::size_t at) {
  using namespace byte_words;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = load(text, at);
    if (any_equal(word, '"') || any_equal(word, '\\')) break;
  }
  for (; at < text.size(); ++at) {
    if (text[at] == '"' || text[at] == '\\') return at;
  }
  return std::string_view::npos;
}

}  // namespace

JsonPushLexer::JsonPushLexer(JsonTokenSink& sink, std::uint64_t max_token_bytes, bool sequence)
    : sink_(sink), max_token_bytes_(max_token_bytes), sequence_(sequence) {}

void JsonPushLexer::fail(std::string_view what) {
  failed_at_ = offset_ + position_;
  throw clickhouse_parse_error(fmt::format("{} at byte {}", what, *failed_at_));
}

void JsonPushLexer::grow(std::size_t more) {
  if (more > max_token_bytes_ - std::min<std::uint64_t>(max_token_bytes_, token_.size()))
    throw clickhouse_value_cap_error(max_token_bytes_);
}

void JsonPushLexer::feed(std::string_view chunk) {
  std::size_t at = 0;
  // A token that the previous piece cut goes on first.
  switch (token_kind_) {
    case Token::String:
      at = scan_string(chunk, 0);
      break;
    case Token::Number:
      at = scan_number(chunk, 0);
      break;
    case Token::Literal:
      at = scan_literal(chunk, 0);
      break;
    case Token::None:
      break;
  }
  while (at < chunk.size()) {
    const char c = chunk[at];
    if (is_blank(c)) {
      ++at;
      continue;
    }
    started_ = true;
    position_ = at;
    if (expect_ == Expect::Done) {
      if (!sequence_) fail("unexpected text after the document");
      expect_ = Expect::Value;
    }
    if (c == '"') {
      if (expect_ == Expect::KeyOrEnd || expect_ == Expect::Key) {
        is_key_ = true;
      } else if (expect_ == Expect::Value || expect_ == Expect::ValueOrEnd) {
        is_key_ = false;
      } else {
        fail("unexpected string");
      }
      token_kind_ = Token::String;
      at = scan_string(chunk, at + 1);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (expect_ != Expect::Value && expect_ != Expect::ValueOrEnd) fail("unexpected number");
      token_kind_ = Token::Number;
      at = scan_number(chunk, at);
    } else if (is_letter(c)) {
      if (expect_ != Expect::Value && expect_ != Expect::ValueOrEnd) fail("unexpected literal");
      token_kind_ = Token::Literal;
      at = scan_literal(chunk, at);
    } else {
      punctuation(c);
      ++at;
    }
  }
  offset_ += chunk.size();
  position_ = 0;
}

void JsonPushLexer::finish() {
  position_ = 0;
  if (token_kind_ == Token::Number) {
    end_number();
  } else if (token_kind_ == Token::Literal) {
    end_literal();
  } else if (token_kind_ == Token::String) {
    fail("unterminated string");
  }
  if (started_ && expect_ != Expect::Done) fail("unexpected end of the document");
}

void JsonPushLexer::punctuation(char c) {
  switch (c) {
    case '{':
    case '[':
      if (expect_ != Expect::Value && expect_ != Expect::ValueOrEnd) fail("unexpected bracket");
      in_object_.push_back(c == '{');
      expect_ = c == '{' ? Expect::KeyOrEnd : Expect::ValueOrEnd;
      if (c == '{') {
        sink_.start_object();
      } else {
        sink_.start_array();
      }
      return;
    case '}':
    case ']': {
      const bool object = c == '}';
      const bool may_end = expect_ == Expect::CommaOrEnd ||
                           (object ? expect_ == Expect::KeyOrEnd : expect_ == Expect::ValueOrEnd);
      if (in_object_.empty() || in_object_.back() != object || !may_end) fail("unexpected closing bracket");
      in_object_.pop_back();
      if (object) {
        sink_.end_object();
      } else {
        sink_.end_array();
      }
      value_done();
      return;
    }
    case ',':
      if (expect_ != Expect::CommaOrEnd) fail("unexpected comma");
      expect_ = in_object_.back() ? Expect::Key : Expect::Value;
      return;
    case ':':
      if (expect_ != Expect::Colon) fail("unexpected colon");
      expect_ = Expect::Value;
      return;
    default:
      fail(fmt::format("unexpected byte 0x{:02x}", static_cast<unsigned char>(c)));
  }
}

void JsonPushLexer::value_done() { expect_ = in_object_.empty() ? Expect::Done : Expect::CommaOrEnd; }

std::size_t JsonPushLexer::scan_string(std::string_view chunk, std::size_t at) {
  // Fast road: the whole string inside this piece, without escapes, handed over in place.
  if (token_.empty() && !escaped_ && unicode_digits_ < 0 && high_surrogate_ == 0) {
    const std::size_t end = find_quote_or_backslash(chunk, at);
    if (end != std::string_view::npos && chunk[end] == '"') {
      if (end - at > max_token_bytes_) throw clickhouse_value_cap_error(max_token_bytes_);
      end_string(chunk.substr(at, end - at));
      return end + 1;
    }
  }
  while (at < chunk.size()) {
    if (escaped_ || unicode_digits_ >= 0) {
      position_ = at;
      escape_byte(chunk[at++]);
      continue;
    }
    const std::size_t end = find_quote_or_backslash(chunk, at);
    const std::size_t plain_end = end == std::string_view::npos ? chunk.size() : end;
    if (plain_end > at) {
      if (high_surrogate_ != 0) {
        position_ = at;
        fail("a high surrogate without its low one");
      }
      grow(plain_end - at);
      token_.append(chunk.data() + at, plain_end - at);
    }
    if (end == std::string_view::npos) return chunk.size();
    at = end + 1;
    if (chunk[end] == '"') {
      if (high_surrogate_ != 0) {
        position_ = end;
        fail("a high surrogate without its low one");
      }
      end_string(token_);
      token_.clear();
      return at;
    }
    escaped_ = true;
  }
  return at;
}

// One byte after a backslash, or of a \u escape's digits.
void JsonPushLexer::escape_byte(char c) {
  if (unicode_digits_ >= 0) {
    const int digit = hex_value(c);
    if (digit < 0) fail("a \\u escape with a byte that is not hexadecimal");
    unicode_value_ = unicode_value_ * 16 + static_cast<std::uint32_t>(digit);
    if (++unicode_digits_ < 4) return;
    unicode_digits_ = -1;
    const std::uint32_t unit = unicode_value_;
    if (high_surrogate_ != 0) {
      if (unit < 0xDC00 || unit > 0xDFFF) fail("a high surrogate without its low one");
      append_code_point(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      high_surrogate_ = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      fail("a low surrogate without its high one");
    } else {
      append_code_point(unit);
    }
    return;
  }
  escaped_ = false;
  if (c == 'u') {
    unicode_digits_ = 0;
    unicode_value_ = 0;
    return;
  }
  if (high_surrogate_ != 0) fail("a high surrogate without its low one");
  char decoded = 0;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      decoded = c;
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    default:
      fail("an unknown escape");
  }
  grow(1);
  token_.push_back(decoded);
}

void JsonPushLexer::append_code_point(std::uint32_t code_point) {
  char bytes[4];
  std::size_t size = 0;
  if (code_point < 0x80) {
    bytes[size++] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes[size++] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    bytes[size++] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[size++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes[size++] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[size++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  grow(size);
  token_.append(bytes, size);
}

void JsonPushLexer::end_string(std::string_view text) {
  token_kind_ = Token::None;
  if (is_key_) {
    sink_.key(text);
    expect_ = Expect::Colon;
    return;
  }
  sink_.string(text);
  value_done();
}

std::size_t JsonPushLexer::scan_number(std::string_view chunk, std::size_t at) {
  if (token_.empty()) {
    // Fast road: the number read and checked in one pass, when a byte after it in this piece ends
    // it; any other number byte there makes it malformed.
    const auto [end, whole] = json_number_run(chunk, at);
    if (end < chunk.size()) {
      if (end - at > max_token_bytes_) throw clickhouse_value_cap_error(max_token_bytes_);
      if (!whole || is_number_byte(chunk[end])) fail("a malformed number");
      token_kind_ = Token::None;
      sink_.number(chunk.substr(at, end - at));
      value_done();
      return end;
    }
  }
  std::size_t end = at;
  while (end < chunk.size() && is_number_byte(chunk[end])) ++end;
  grow(end - at);
  token_.append(chunk.data() + at, end - at);
  if (end < chunk.size()) end_number();
  return end;
}

void JsonPushLexer::end_number() {
  if (!is_json_number(token_)) fail("a malformed number");
  token_kind_ = Token::None;
  sink_.number(token_);
  token_.clear();
  value_done();
}

std::size_t JsonPushLexer::scan_literal(std::string_view chunk, std::size_t at) {
  std::size_t end = at;
  while (end < chunk.size() && is_letter(chunk[end])) ++end;
  if (token_.size() + (end - at) > 5) fail("an unknown literal");
  token_.append(chunk.data() + at, end - at);
  if (end < chunk.size()) end_literal();
  return end;
}

void JsonPushLexer::end_literal() {
  JsonTokenSink::Literal value;
  if (token_ == "null") {
    value = JsonTokenSink::Literal::Null;
  } else if (token_ == "true") {
    value = JsonTokenSink::Literal::True;
  } else if (token_ == "false") {
    value = JsonTokenSink::Literal::False;
  } else {
    fail("an unknown literal");
  }
  token_.clear();
  token_kind_ = Token::None;
  sink_.literal(value);
  value_done();
}

}  // namespace quillmere
