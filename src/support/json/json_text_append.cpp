/*
 * Appends JSON text for strings, doubles and whole values to a caller's string, and strips the
 * blanks from text that is already JSON. A string is scanned eight bytes at a time for stretches
 * that can be copied whole, and a table built at compile time supplies the escape for a byte that
 * cannot. The nlohmann serializer takes over for a string with invalid UTF-8 and also writes whole
 * values, so both routes replace bad bytes alike. No state is kept between calls.
 */
#include "support/json/json_text_append.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "support/text/byte_words.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

// The escape of each byte below 0x80 that needs one, and its length; empty for bytes copied as
// they are.
struct EscapeTable {
  char text[128][8] = {};
  std::uint8_t length[128] = {};
  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      const char form[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF], 0};
      for (int i = 0; i < 7; ++i) text[c][i] = form[i];
      length[c] = 6;
    }
    // Must run after the loop, whose long form it overrides. Old hex digits stay behind in the
    // slot, so copying goes by `length`.
    const auto set = [this](int c, char letter) {
      text[c][0] = '\\';
      text[c][1] = letter;
      text[c][2] = 0;
      length[c] = 2;
    };
    set('\b', 'b');
    set('\t', 't');
    set('\n', 'n');
    set('\f', 'f');
    set('\r', 'r');
    set('"', '"');
    set('\\', '\\');
  }
};
constexpr EscapeTable kEscapes;

void append_replaced(std::string& out, std::string_view text) {
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                nlohmann::detail::error_handler_t::replace);
  serializer.dump(Json(std::string(text)), false, false, 0);
}

// Where the bytes from `pos` on stop being ones the JSON text holds as they are (ASCII from the
// space on, other than '"' and '\\'), eight at a time: most cells are such bytes throughout.
std::size_t plain_prefix_end(std::string_view text, std::size_t pos) {
  using namespace byte_words;
  const auto plain = [](std::uint64_t word) {
    return !(any_high(word) || any_below(word, 0x20) || any_equal(word, '"') || any_equal(word, '\\'));
  };
  for (; pos + 8 <= text.size(); pos += 8) {
    if (!plain(load(text, pos))) break;
  }
  // Short texts are mostly such a tail.
  if (pos + 8 > text.size() && plain(load_tail(text, pos, 'a'))) return text.size();
  // Reached when a word or the tail holds a byte that is not plain; this finds which one.
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80 || kEscapes.text[byte][0] != 0) break;
    ++pos;
  }
  return pos;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view text) {
  return append_json_string_form(out, text) == JsonStringForm::AsIs;
}

JsonStringForm append_json_string_form(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += '"';
  bool as_is = true;
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t pos = 0; pos < text.size();) {
    pos = plain_prefix_end(text, pos);
    if (pos == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const std::size_t length = decode_utf8(text, pos).length;
      if (length == 0) {
        // Rare: let the document writer place its replacement characters.
        out.resize(start);
        append_replaced(out, text);
        return JsonStringForm::Replaced;
      }
      // A valid multi-byte character stays in the pending run and leaves `as_is` true.
      pos += length;
      continue;
    }
    // For a"b the run "a" is copied, then the two-byte escape, and `run` moves to 2; the "b" goes
    // in after the loop.
    out.append(text.data() + run, pos - run);
    out.append(kEscapes.text[byte], kEscapes.length[byte]);
    run = ++pos;
    as_is = false;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return as_is ? JsonStringForm::AsIs : JsonStringForm::Escaped;
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[64];
  // Whole values keep a fraction (1 gives 1.0), so they read back as doubles. No terminating null
  // is written, hence the append up to `end`.
  char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void append_json_value(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                nlohmann::detail::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

void append_compact_json_text(std::string& out, std::string_view json_text) {
  // Dropping blanks never lengthens the text, so one reservation covers all the appends.
  out.reserve(out.size() + json_text.size());
  bool in_string = false;
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < json_text.size(); ++pos) {
    const char c = json_text[pos];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped byte, so that an escaped quote does not end the string.
        ++pos;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      // In {"a b": 1} the run up to the colon is copied with the blank inside the key, and the
      // next run starts at the 1.
      out.append(json_text.data() + run, pos - run);
      run = pos + 1;
    }
  }
  out.append(json_text.data() + run, json_text.size() - run);
}

}  // namespace quillmere
