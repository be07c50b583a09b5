#include "providers/database/redis/redis_console.h"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "domain/database/param_errors.h"
#include "domain/database/typed_param.h"
#include "providers/database/redis/redis_value_text.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {
namespace {

// Visits the text a character at a time: `on_space` with each white-space character's bytes,
// `on_char` with every other character's.
template <typename Space, typename Char>
void walk(std::string_view text, Space on_space, Char on_char) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t blank = unicode_whitespace_length(text, pos); blank > 0) {
      on_space(text.substr(pos, blank));
      pos += blank;
      continue;
    }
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

std::string two_digits(long value) { return fmt::format("{:02}", value); }

std::string time_text(std::chrono::microseconds since_midnight) {
  using namespace std::chrono;
  const hh_mm_ss<microseconds> parts(since_midnight);
  std::string out = fmt::format("{:02}:{:02}:{:02}", parts.hours().count(), parts.minutes().count(),
                                parts.seconds().count());
  const auto micros = parts.subseconds().count();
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
  const auto day = floor<days>(value.local);
  std::string out = date_text(year_month_day(day)) + "T" + time_text(value.local - day);
  if (!value.utc_offset) return out;
  const auto minutes = value.utc_offset->count();
  if (minutes == 0) return out + "+00:00";
  const long magnitude = minutes < 0 ? -minutes : minutes;
  return out + (minutes < 0 ? "-" : "+") + two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
}

}  // namespace

std::vector<std::string> tokenize_console_command(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted_piece = false;  // the word holds a quoted piece, so it counts even when empty
  char quote = 0;
  auto end_word = [&] {
    if (!word.empty() || quoted_piece) words.push_back(std::move(word));
    word.clear();
    quoted_piece = false;
  };
  walk(
      text,
      [&](std::string_view blank) {
        if (quote) {
          word.append(blank);
        } else {
          end_word();
        }
      },
      [&](std::string_view ch) {
        if (ch.size() == 1 && (ch[0] == '"' || ch[0] == '\'')) {
          if (!quote) {
            quote = ch[0];
            quoted_piece = true;
            return;
          }
          if (quote == ch[0]) {
            quote = 0;
            return;
          }
        }
        word.append(ch);
      });
  end_word();
  return words;
}

RespCommand split_console_command(std::string_view text) {
  RespCommand words = tokenize_console_command(text);
  if (words.empty() || words.front().empty()) throw AppError(AppErrorKind::QUERY_001, "Empty command");
  return words;
}

std::vector<std::string> split_at_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  walk(
      text,
      [&](std::string_view) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      },
      [&](std::string_view ch) { word.append(ch); });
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
  return words.size() > 3 && words[2] == "0" && words[3] == "-1";
}

std::optional<std::string> rewrite_range_for_page(std::string_view text, std::uint64_t offset,
                                                  std::uint64_t limit) {
  if (!is_full_range_command(text)) return std::nullopt;
  const auto words = split_at_whitespace(text);
  const std::string name = upper_word(words[0]);
  if (name != "LRANGE" && name != "ZRANGE" && name != "ZREVRANGE") return std::nullopt;
  const std::uint64_t stop = limit == 0 ? offset : offset + (limit - 1);
  std::string line = name + " " + words[1] + " " + std::to_string(offset) + " " + std::to_string(stop);
  for (std::size_t i = 4; i < words.size(); ++i) line += " " + words[i];
  return line;
}

void refuse_stream_commands(const RespCommand& command) {
  if (command.empty()) return;
  const std::string name = upper_word(command[0]);
  const bool client_reply = name == "CLIENT" && command.size() > 1 && upper_word(command[1]) == "REPLY";
  if (name != "SUBSCRIBE" && name != "PSUBSCRIBE" && name != "SSUBSCRIBE" && name != "MONITOR" &&
      !client_reply) {
    return;
  }
  throw AppError(AppErrorKind::QUERY_001,
                 (client_reply ? std::string("CLIENT REPLY") : name) +
                     " cannot run on the shared connection: it changes how the connection "
                     "answers. Use the publish and subscribe commands to watch channels.");
}

void bind_param_args(RespCommand& command, const ParamList& params) {
  for (const TypedParam& param : params) {
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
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
  const bool has_double = argument.find('"') != std::string_view::npos;
  const bool has_single = argument.find('\'') != std::string_view::npos;
  if (!argument.empty() && !blank && !has_double && !has_single) return std::string(argument);
  if (!has_double) return "\"" + std::string(argument) + "\"";
  if (!has_single) return "'" + std::string(argument) + "'";
  // Both quote characters: cut before each change of quote need, and quote each piece with the
  // character it lacks; touching pieces read back as one word.
  std::string out;
  std::string piece;
  char piece_quote = 0;
  for (char c : argument) {
    const char needed = c == '"' ? '\'' : c == '\'' ? '"' : 0;
    if (needed && piece_quote && needed != piece_quote) {
      out += piece_quote + piece + piece_quote;
      piece.clear();
      piece_quote = 0;
    }
    if (needed) piece_quote = needed;
    piece += c;
  }
  if (!piece_quote) piece_quote = '"';
  out += piece_quote + piece + piece_quote;
  return out;
}

}  // namespace quillmere
