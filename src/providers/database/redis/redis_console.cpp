/*
 * Turns a typed Redis line into command words and back, and answers questions about a command
 * before it is sent. Two splitters serve different ends: the tokenizer interprets quotes and
 * escapes to build the words that go to the server, while the plain white-space split keeps quotes
 * as typed and feeds the paging check and rewrite. The refusal and the blocking wait work on words
 * already split, and parameters are appended to such a command as text arguments. No function here
 * keeps state or talks to a server.
 */
#include "providers/database/redis/redis_console.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "domain/database/param_errors.h"
#include "domain/database/typed_param.h"
#include "providers/database/redis/redis_value_text.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/hex_digit.h"

namespace quillmere {
namespace {

// Visits the text a character at a time: `on_space` with each white-space character's bytes,
// `on_char` with every other character's.
template <typename Space, typename Char>
void walk(std::string_view text, Space on_space, Char on_char) {
  // Goes forward by whole characters, so white space longer than one byte is recognised and a
  // multi-byte character reaches on_char in one piece.
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t blank = unicode_whitespace_length(text, pos); blank > 0) {
      on_space(text.substr(pos, blank));
      pos += blank;
      continue;
    }
    // The lead byte alone gives the length: 0xC3 means 2 bytes, 0xE2 means 3, 0xF0 means 4. A
    // sequence cut off by the end of the text is shortened to what is left, and a stray
    // continuation byte counts as one character.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead >= 0xC0) {
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (pos + length > text.size()) length = text.size() - pos;
    }
    on_char(text.substr(pos, length));
    pos += length;
  }
}

// The value of a hexadecimal digit, or -1.
// A timeout argument in seconds (a decimal, fractions allowed), or none when it does not read.
std::optional<double> seconds_argument(const std::string& text) {
  // strtod reads nothing from an empty text and leaves end at its start, which is also its end, so
  // without this test an empty argument would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole argument must be a number: "2.5" reads, "5s" does not. strtod also accepts "inf" and
  // "nan", which are refused here along with negative values.
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

std::optional<std::chrono::milliseconds> from_seconds(const std::optional<double>& seconds) {
  // Redis takes a timeout of 0 as waiting without limit, so it gives no bound, just like an
  // argument that does not read.
  if (!seconds || *seconds == 0) return std::nullopt;
  // Far beyond any wait a person starts; keeps the sum with now in range.
  constexpr double kLongest = 1e9;
  // The cap applies before the conversion, so the largest result is 1e12 milliseconds, well inside
  // 64 bits. The cast drops fractions of a millisecond.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*seconds, kLongest) * 1000.0));
}

std::optional<std::chrono::milliseconds> from_milliseconds(const std::string& text) {
  // Goes through seconds so that the checks, the meaning of 0 and the cap are shared: "1500"
  // becomes 1.5 seconds and comes back as 1500 ms.
  const std::optional<double> value = seconds_argument(text);
  return from_seconds(value ? std::optional<double>(*value / 1000.0) : std::nullopt);
}

std::string two_digits(long value) { return fmt::format("{:02}", value); }

std::string time_text(std::chrono::microseconds since_midnight) {
  using namespace std::chrono;
  const hh_mm_ss<microseconds> parts(since_midnight);
  std::string out = fmt::format("{:02}:{:02}:{:02}", parts.hours().count(), parts.minutes().count(),
                                parts.seconds().count());
  const auto micros = parts.subseconds().count();
  // The fraction has no digits, three or six, whichever is the shortest that loses nothing: 250000
  // microseconds give ".250", 250001 give ".250001".
  if (micros != 0) {
    out += micros % 1000 == 0 ? fmt::format(".{:03}", micros / 1000) : fmt::format(".{:06}", micros);
  }
  return out;
}

std::string date_text(const std::chrono::year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string datetime_text(const ParamDatetime& value) {
  using namespace std::chrono;
  // floor rather than truncation keeps the time of day from going negative before 1970: one second
  // before the epoch is 1969-12-31 plus 23:59:59.
  const auto day = floor<days>(value.local);
  std::string out = date_text(year_month_day(day)) + "T" + time_text(value.local - day);
  if (!value.utc_offset) return out;
  const auto minutes = value.utc_offset->count();
  if (minutes == 0) return out + "+00:00";
  // The sign is taken off before dividing, or both parts would carry it: -330 minutes gives 330,
  // then 5 and 30, written "-05:30". The local time is written as it stands, with the offset only
  // appended.
  const long magnitude = minutes < 0 ? -minutes : minutes;
  return out + (minutes < 0 ? "-" : "+") + two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
}

}  // namespace

std::optional<std::vector<std::string>> tokenize_console_command(std::string_view text) {
  std::vector<std::string> words;
  const std::size_t size = text.size();
  // The end of the text ends a word just as white space does, so callers may pass a position one
  // past the last character.
  auto ends_word = [&](std::size_t pos) { return pos >= size || unicode_whitespace_length(text, pos) > 0; };
  std::size_t pos = 0;
  for (;;) {
    while (pos < size) {
      const std::size_t blank = unicode_whitespace_length(text, pos);
      if (blank == 0) break;
      pos += blank;
    }
    // The one successful way out. A line that is empty or all white space gives an empty list
    // here, not the none that marks a quoting error.
    if (pos >= size) return words;
    std::string word;
    char quote = 0;
    // Builds one word. While quote is 0 the bare text is read; an opening quote is not stored but
    // switches the mode, so ab"c d" becomes the single word abc d.
    for (bool done = false; !done;) {
      if (quote == 0) {
        if (ends_word(pos)) break;
        const char c = text[pos++];
        if (c == '"' || c == '\'') {
          quote = c;
        } else {
          word += c;
        }
        continue;
      }
      // The text ran out inside a quoted piece, so the whole line is refused, including the words
      // already read.
      if (pos >= size) return std::nullopt;
      const char c = text[pos];
      if (c == quote) {
        // A closing quote has to end the word: "a" b gives two words, while "a"b refuses the line.
        if (!ends_word(pos + 1)) return std::nullopt;
        ++pos;
        done = true;
      } else if (c == '\\' && quote == '\'' && pos + 1 < size && text[pos + 1] == '\'') {
        word += '\'';
        pos += 2;
      } else if (c == '\\' && quote == '"' && pos + 1 < size) {
        const char escaped = text[pos + 1];
        int high = 0;
        int low = 0;
        // The digits are read inside the condition, after the length test proves both exist: \x41
        // gives 4 * 16 + 1 = 65, the letter A. If either is not a hex digit, the escape falls
        // through to the list below and yields a plain x, with the following characters read as
        // ordinary text.
        if (escaped == 'x' && pos + 3 < size && (high = hex_value(text[pos + 2])) >= 0 &&
            (low = hex_value(text[pos + 3])) >= 0) {
          word += static_cast<char>(high * 16 + low);
          pos += 4;
          continue;
        }
        word += escaped == 'n'   ? '\n'
                : escaped == 'r' ? '\r'
                : escaped == 't' ? '\t'
                : escaped == 'b' ? '\b'
                : escaped == 'a' ? '\a'
                                 : escaped;
        pos += 2;
      } else {
        word += c;
        ++pos;
      }
    }
    // Pushed even when empty, because a word was started: this is how "" becomes an empty
    // argument.
    words.push_back(std::move(word));
  }
}

RespCommand split_console_command(std::string_view text) {
  std::optional<RespCommand> words = tokenize_console_command(text);
  if (!words) throw AppError(AppErrorKind::QUERY_001, "Invalid argument(s)");
  // Tested after the none case above, since the list may only be read once it exists. A line
  // starting with "" has a word, but an empty one, and is refused too.
  if (words->empty() || words->front().empty()) throw AppError(AppErrorKind::QUERY_001, "Empty command");
  return std::move(*words);
}

std::vector<std::string> split_at_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  walk(
      text,
      [&](std::string_view) {
        // A run of blanks finds the word empty after the first one and adds nothing. The clear is
        // needed because a moved-from string has no guaranteed content.
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      },
      [&](std::string_view ch) { word.append(ch); });
  // The last word has no white space after it to push it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string upper_word(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_full_range_command(std::string_view text) {
  const auto words = split_at_whitespace(text);
  // The count is tested first so that positions 2 and 3 exist. Quotes are not interpreted, so a
  // quoted key with a space, as in LRANGE "my key" 0 -1, shifts the positions and does not match.
  if (words.size() <= 3 || words[2] != "0" || words[3] != "-1") return false;
  const std::string name = upper_word(words[0]);
  if (name == "LRANGE" || name == "ZREVRANGE") return true;
  if (name != "ZRANGE") return false;
  // Options start after the stop position; others, such as WITHSCORES, leave the positions
  // meaningful and pass.
  for (std::size_t i = 4; i < words.size(); ++i) {
    const std::string option = upper_word(words[i]);
    if (option == "BYSCORE" || option == "BYLEX" || option == "REV" || option == "LIMIT") return false;
  }
  return true;
}

std::optional<std::string> rewrite_range_for_page(std::string_view text, std::uint64_t offset,
                                                  std::uint64_t limit) {
  if (!is_full_range_command(text)) return std::nullopt;
  const auto words = split_at_whitespace(text);
  const std::string name = upper_word(words[0]);
  // Redis includes the stop position, hence the minus one: offset 100 with limit 50 ends at 149. A
  // limit of 0 would wrap around in unsigned arithmetic, so it asks for the single element at
  // offset.
  const std::uint64_t stop = limit == 0 ? offset : offset + (limit - 1);
  std::string line = name + " " + words[1] + " " + std::to_string(offset) + " " + std::to_string(stop);
  for (std::size_t i = 4; i < words.size(); ++i) line += " " + words[i];
  return line;
}

void refuse_stream_commands(const RespCommand& command) {
  if (command.empty()) return;
  const std::string name = upper_word(command[0]);
  if (name == "QUIT" || name == "RESET") {
    throw AppError(AppErrorKind::QUERY_001,
                   name + " cannot run on the shared connection: it would " +
                       (name == "QUIT" ? "close" : "reset the database, login and settings of") +
                       " the connection every other operation of this connection uses. Use disconnect "
                       "or reconnect on the connection instead.");
  }
  // Stays empty unless the command is CLIENT, so an argument that happens to read SETNAME or
  // REPLY, as in GET REPLY, is not mistaken for a subcommand.
  const std::string client_setting = name == "CLIENT" && command.size() > 1 ? upper_word(command[1]) : "";
  const bool hello_logs_in =
      name == "HELLO" && std::any_of(command.begin() + 1, command.end(), [](const std::string& word) {
        const std::string option = upper_word(word);
        return option == "AUTH" || option == "SETNAME";
      });
  if (name == "AUTH" || hello_logs_in || name == "READONLY" || name == "READWRITE" ||
      client_setting == "SETNAME" || client_setting == "SETINFO" || client_setting == "NO-EVICT" ||
      client_setting == "NO-TOUCH") {
    const std::string shown = name == "CLIENT" ? "CLIENT " + client_setting : name;
    throw AppError(AppErrorKind::QUERY_001,
                   shown +
                       " cannot run on the shared connection: it would change the login or settings that "
                       "every later operation of this connection runs with. Change them in the "
                       "connection's settings instead.");
  }
  const bool client_reply = client_setting == "REPLY";
  if (name != "SUBSCRIBE" && name != "PSUBSCRIBE" && name != "SSUBSCRIBE" && name != "MONITOR" &&
      !client_reply) {
    return;
  }
  throw AppError(AppErrorKind::QUERY_001,
                 (client_reply ? std::string("CLIENT REPLY") : name) +
                     " cannot run on the shared connection: it changes how the connection "
                     "answers. Use the publish and subscribe commands to watch channels.");
}

std::optional<std::chrono::milliseconds> blocking_wait(const RespCommand& command) {
  if (command.size() < 2) return std::nullopt;
  const std::string name = upper_word(command[0]);
  if (name == "BLPOP" || name == "BRPOP" || name == "BRPOPLPUSH" || name == "BLMOVE" || name == "BZPOPMIN" ||
      name == "BZPOPMAX") {
    // These commands take the timeout last, after any number of keys: BLPOP a b 2.5 may wait 2500
    // ms.
    return from_seconds(seconds_argument(command.back()));
  }
  // Here the timeout comes first, because the key count, keys and options after it vary in length.
  if (name == "BLMPOP" || name == "BZMPOP") return from_seconds(seconds_argument(command[1]));
  // WAIT and WAITAOF give milliseconds, not seconds: WAIT 1 500 may wait 500 ms. WAITAOF has one
  // more count before its timeout.
  if (name == "WAIT" && command.size() > 2) return from_milliseconds(command[2]);
  if (name == "WAITAOF" && command.size() > 3) return from_milliseconds(command[3]);
  if (name == "XREAD" || name == "XREADGROUP") {
    for (std::size_t i = 1; i + 1 < command.size(); ++i) {
      const std::string option = upper_word(command[i]);
      // Everything after STREAMS is keys and IDs, so a stream named block must not be read as the
      // option.
      if (option == "STREAMS") break;
      if (option == "BLOCK") return from_milliseconds(command[i + 1]);
    }
  }
  return std::nullopt;
}

void bind_param_args(RespCommand& command, const ParamList& params) {
  for (const TypedParam& param : params) {
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            // A null still takes its place as an empty argument, so later parameters keep their
            // positions.
            command.emplace_back();
          } else if constexpr (std::is_same_v<T, bool>) {
            command.emplace_back(value ? "1" : "0");
          } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
            command.push_back(std::to_string(value));
          } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
            command.push_back(plain_double_text(value));
          } else if constexpr (std::is_same_v<T, std::string>) {
            command.push_back(value);
          } else if constexpr (std::is_same_v<T, ParamDecimal>) {
            command.push_back(value.text);
          } else if constexpr (std::is_same_v<T, ParamBytes>) {
            command.emplace_back(value.bytes.begin(), value.bytes.end());
          } else if constexpr (std::is_same_v<T, ParamDate>) {
            command.push_back(date_text(value.date));
          } else if constexpr (std::is_same_v<T, ParamTime>) {
            command.push_back(time_text(value.since_midnight));
          } else if constexpr (std::is_same_v<T, ParamDatetime>) {
            command.push_back(datetime_text(value));
          } else if constexpr (std::is_same_v<T, ParamUuid>) {
            command.push_back(uuid_text(value.bytes));
          } else {
            // Parameters before the unsupported one have already been appended to the command when
            // this throws.
            throw make_unsupported_param_kind_error("Redis", param.kind());
          }
        },
        param.value);
  }
}

std::string console_word(std::string_view argument) {
  bool blank = false;
  walk(
      argument, [&](std::string_view) { blank = true; }, [](std::string_view) {});
  const bool quotes = argument.find_first_of("\"'") != std::string_view::npos;
  // A backslash alone does not force quotes, since the tokenizer treats it as an escape only
  // inside them.
  if (!argument.empty() && !blank && !quotes) return std::string(argument);
  std::string out = "\"";
  for (const char c : argument) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\a':
        out += "\\a";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. They are copied as they are, while 0x1b becomes \x1b, which the
        // tokenizer reads back.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace quillmere
