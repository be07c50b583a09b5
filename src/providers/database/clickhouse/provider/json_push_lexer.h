#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// What the lexer hands over, in document order. Texts live until the call returns.
class JsonTokenSink {
 public:
  enum class Literal : std::uint8_t { Null, True, False };

  virtual ~JsonTokenSink() = default;
  virtual void start_object() = 0;
  virtual void end_object() = 0;
  virtual void start_array() = 0;
  virtual void end_array() = 0;
  // An object's key, its escapes decoded.
  virtual void key(std::string_view name) = 0;
  // A string value, its escapes decoded (bytes that are not UTF-8 pass as they are).
  virtual void string(std::string_view value) = 0;
  // A number as sent, checked against JSON's number form.
  virtual void number(std::string_view text) = 0;
  virtual void literal(Literal value) = 0;
};

// Reads one JSON document pushed to it in pieces of any size (a body as it arrives), so no
// document, and no text but the token being read, is held. A string or number longer than
// `max_token_bytes` ends the read with the value cap error, before more of it is kept.
// Malformed JSON throws QUERY_001 "Failed to parse ClickHouse JSONCompact response: {}" naming
// the byte offset. Not thread-safe; one lexer per document, fed in order.
class JsonPushLexer {
 public:
  // With `sequence`, any number of documents may follow one another (blanks between them), as in
  // a line-per-row body.
  JsonPushLexer(JsonTokenSink& sink, std::uint64_t max_token_bytes, bool sequence = false);

  // Throws what the sink throws, or the errors above.
  void feed(std::string_view chunk);
  // The end of the document: throws unless one whole value was read (in a sequence: unless the
  // last one is whole). A blank document is none.
  void finish();
  // Whether anything but blanks has been fed.
  bool started() const { return started_; }
  // The offset in the document of the byte where the JSON broke, once the parse error was thrown.
  std::optional<std::uint64_t> failed_at() const { return failed_at_; }
  // While the sink handles an event: the offset of the token it came from (of the piece's first
  // byte for a token that an earlier piece began).
  std::uint64_t event_offset() const { return offset_ + position_; }

 private:
  enum class Expect : std::uint8_t { Value, ValueOrEnd, KeyOrEnd, Key, Colon, CommaOrEnd, Done };
  enum class Token : std::uint8_t { None, String, Number, Literal };

  std::size_t scan_string(std::string_view chunk, std::size_t at);
  std::size_t scan_number(std::string_view chunk, std::size_t at);
  std::size_t scan_literal(std::string_view chunk, std::size_t at);
  void escape_byte(char c);
  void append_code_point(std::uint32_t code_point);
  void end_string(std::string_view text);
  void end_number();
  void end_literal();
  void punctuation(char c);
  void value_done();
  void grow(std::size_t more);
  [[noreturn]] void fail(std::string_view what);

  JsonTokenSink& sink_;
  const std::uint64_t max_token_bytes_;
  const bool sequence_;
  std::vector<bool> in_object_;  // per open container: an object (else an array)
  Expect expect_ = Expect::Value;
  Token token_kind_ = Token::None;
  std::string token_;  // the token read so far when it spans pieces (strings decoded)
  // Inside a string: the state of an escape that a piece cut.
  bool escaped_ = false;
  int unicode_digits_ = -1;  // digits of \uXXXX read, -1 outside one
  std::uint32_t unicode_value_ = 0;
  std::uint32_t high_surrogate_ = 0;
  bool is_key_ = false;
  bool started_ = false;
  std::uint64_t offset_ = 0;  // bytes fed before the current piece
  std::size_t position_ = 0;  // within the current piece
  std::optional<std::uint64_t> failed_at_;
};

}  // namespace quillmere
