#include "providers/database/clickhouse/provider/mutations.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "domain/database/param_errors.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/sqlite/sqlite_param_text.h"
#include "support/crypto/uuid.h"
#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

// Shortest text that reads back as the same value: in fixed notation while that stays short,
// else in exponent form. The server reads a long run of digits inexactly (the largest double's
// 309 digits read as inf) or not at all (a value near the smallest double is a syntax error).
template <class Float>
std::string float_literal(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  constexpr std::ptrdiff_t kLongestFixed = 24;
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ptr - buffer > kLongestFixed) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  }
  return std::string(buffer, result.ptr);
}

std::string trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

std::string decimal_literal(const ParamDecimal& decimal) {
  const std::string text = trim_ascii(decimal.text);
  const std::string_view digits =
      !text.empty() && (text[0] == '+' || text[0] == '-') ? std::string_view(text).substr(1) : text;
  int dots = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      valid = false;
  }
  if (!valid || dots > 1) throw make_unsupported_param_kind_error("ClickHouse", ParamKind::Decimal);
  return text;
}

std::string bytes_literal(const ParamBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.bytes.size() * 2);
  for (std::uint8_t b : bytes.bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0f]);
  }
  return fmt::format("unhex('{}')", hex);
}

// RFC 3339: the date, "T", the time of day, and the offset when the value has one.
std::string datetime_text(const ParamDatetime& value) {
  const auto day = std::chrono::floor<std::chrono::days>(value.local);
  const ParamDate date{std::chrono::year_month_day{std::chrono::sys_days{day.time_since_epoch()}}};
  const ParamTime time{value.local - day};
  std::string text = sqlite_date_text(date) + "T" + sqlite_time_text(time);
  if (value.utc_offset) {
    const auto minutes = value.utc_offset->count();
    const auto magnitude = minutes < 0 ? -minutes : minutes;
    text += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

// Copies a quoted run starting at `i` (the opening quote) and answers the index after it.
std::size_t copy_quoted(std::string_view sql, std::size_t i, std::string& out) {
  const char quote = sql[i];
  std::size_t j = i + 1;
  while (j < sql.size()) {
    if (sql[j] == '\\') {
      j += 2;
      continue;
    }
    if (sql[j] == quote) {
      if (j + 1 < sql.size() && sql[j + 1] == quote) {
        j += 2;
        continue;
      }
      ++j;
      break;
    }
    ++j;
  }
  j = std::min(j, sql.size());
  out.append(sql.substr(i, j - i));
  return j;
}

std::size_t copy_until(std::string_view sql, std::size_t i, std::string_view end, bool include_end,
                       std::string& out) {
  const auto found = sql.find(end, i);
  const std::size_t stop =
      found == std::string_view::npos ? sql.size() : found + (include_end ? end.size() : 0);
  out.append(sql.substr(i, stop - i));
  return stop;
}

// Statement shapes over the ClickHouse dialect's tokens.
struct Tokens {
  std::string_view text;
  std::vector<SqlToken> list;

  std::string_view at(std::size_t i) const { return text.substr(list[i].begin, list[i].end - list[i].begin); }
  bool keyword(std::size_t i, std::string_view upper) const {
    return i < list.size() && token_is_keyword(text, list[i], upper);
  }
  bool punct(std::size_t i, char c) const {
    return i < list.size() && list[i].kind == SqlTokenKind::Punct && at(i) == std::string_view(&c, 1);
  }
  bool name(std::size_t i) const {
    return i < list.size() &&
           (list[i].kind == SqlTokenKind::Word || list[i].kind == SqlTokenKind::QuotedIdentifier);
  }
  // The source text of tokens [first, last).
  std::string_view span(std::size_t first, std::size_t last) const {
    return text.substr(list[first].begin, list[last - 1].end - list[first].begin);
  }
  // A table name (name or name.name) at `i`; answers the index after it, or none.
  std::optional<std::size_t> table_name(std::size_t i) const {
    if (!name(i)) return std::nullopt;
    if (punct(i + 1, '.')) return name(i + 2) ? std::optional<std::size_t>(i + 3) : std::nullopt;
    return i + 1;
  }
  // The first token from `from` at bracket depth 0 that is the keyword `upper`, or the end.
  std::size_t find_top(std::size_t from, std::string_view upper) const {
    int depth = 0;
    for (std::size_t i = from; i < list.size(); ++i) {
      if (punct(i, '(') || punct(i, '[') || punct(i, '{')) ++depth;
      if ((punct(i, ')') || punct(i, ']') || punct(i, '}')) && depth > 0) --depth;
      if (depth == 0 && keyword(i, upper)) return i;
    }
    return list.size();
  }
  // The ranges between commas at bracket depth 0 in [first, last).
  std::vector<std::pair<std::size_t, std::size_t>> split_top(std::size_t first, std::size_t last) const {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    int depth = 0;
    std::size_t start = first;
    for (std::size_t i = first; i < last; ++i) {
      if (punct(i, '(') || punct(i, '[') || punct(i, '{')) ++depth;
      if ((punct(i, ')') || punct(i, ']') || punct(i, '}')) && depth > 0) --depth;
      if (depth == 0 && punct(i, ',')) {
        parts.emplace_back(start, i);
        start = i + 1;
      }
    }
    parts.emplace_back(start, last);
    return parts;
  }
};

std::optional<std::string> rewrite_update(const Tokens& t) {
  const auto after_table = t.table_name(1);
  if (!after_table || !t.keyword(*after_table, "SET")) return std::nullopt;
  const std::size_t set_begin = *after_table + 1;
  const std::size_t where = t.find_top(set_begin, "WHERE");
  if (where == t.list.size() || where + 1 >= t.list.size()) return std::nullopt;
  if (t.find_top(set_begin, "FROM") < where || t.find_top(where, "RETURNING") < t.list.size()) {
    return std::nullopt;
  }
  if (where == set_begin) return std::nullopt;
  std::string assignments;
  for (const auto& [first, last] : t.split_top(set_begin, where)) {
    const std::size_t target_end = t.punct(first + 1, '.') && t.name(first + 2) ? first + 3 : first + 1;
    if (first >= last || !t.name(first) || !t.punct(target_end, '=') || target_end + 1 >= last) {
      return std::nullopt;
    }
    if (!assignments.empty()) assignments += ", ";
    assignments += fmt::format("{} = {}", t.span(first, target_end), t.span(target_end + 1, last));
  }
  return fmt::format("ALTER TABLE {} UPDATE {} WHERE {}", t.span(1, *after_table), assignments,
                     t.span(where + 1, t.list.size()));
}

std::optional<std::string> rewrite_delete(const Tokens& t, const std::optional<std::string>& current_database,
                                          const TableEngineLookup& engine_of) {
  if (!t.keyword(1, "FROM")) return std::nullopt;
  const auto after_table = t.table_name(2);
  if (!after_table || !t.keyword(*after_table, "WHERE") || *after_table + 1 >= t.list.size()) {
    return std::nullopt;
  }
  const std::string_view table_text = t.span(2, *after_table);
  std::string database = current_database.value_or("default");
  std::string table;
  if (auto parts = split_qualified_name(table_text)) {
    if (!parts->first.empty()) database = parts->first;
    table = parts->second;
  } else {
    table = unquote_identifier(table_text);
  }
  const std::string condition(t.span(*after_table + 1, t.list.size()));
  if (engine_of(database, table).find("MergeTree") != std::string::npos) {
    return fmt::format("DELETE FROM {} WHERE {}", table_text, condition);
  }
  return fmt::format("ALTER TABLE {} DELETE WHERE {}", table_text, condition);
}

}  // namespace

std::string format_param_literal(const TypedParam& param) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(std::int32_t v) const { return std::to_string(v); }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return float_literal(v); }
    std::string operator()(double v) const { return float_literal(v); }
    std::string operator()(const std::string& v) const { return quote_string_value(v); }
    std::string operator()(const ParamBytes& v) const { return bytes_literal(v); }
    std::string operator()(const ParamDecimal& v) const { return decimal_literal(v); }
    std::string operator()(const ParamDate& v) const { return quote_string_value(sqlite_date_text(v)); }
    std::string operator()(const ParamTime& v) const { return quote_string_value(sqlite_time_text(v)); }
    std::string operator()(const ParamDatetime& v) const { return quote_string_value(datetime_text(v)); }
    std::string operator()(const ParamInterval& v) const {
      return quote_string_value(sqlite_interval_text(v));
    }
    std::string operator()(const ParamUuid& v) const { return quote_string_value(uuid_text(v.bytes)); }
    std::string operator()(const ParamInet& v) const { return quote_string_value(v.text); }
    std::string operator()(const ParamArray& v) const {
      std::string out = "[";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ", ";
        out += format_param_literal(v.items[i]);
      }
      return out + "]";
    }
    std::string operator()(const ParamJson& v) const { return quote_string_value(v.value.dump()); }
    std::string operator()(const ParamEjson& v) const { return quote_string_value(v.value.dump()); }
  };
  return std::visit(Visitor{}, param.value);
}

namespace {

// Every "?" outside quoted runs and comments replaced by `literal_of` its position, or kept when
// that answers none; answers the text and the number of placeholders.
std::pair<std::string, std::size_t> substitute_placeholders(
    std::string_view sql, const std::function<std::optional<std::string>(std::size_t)>& literal_of) {
  std::string out;
  out.reserve(sql.size());
  std::size_t placeholders = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c == '\'' || c == '"' || c == '`') {
      i = copy_quoted(sql, i, out);
    } else if (c == '#' || (c == '-' && next == '-')) {
      i = copy_until(sql, i, "\n", false, out);
    } else if (c == '/' && next == '*') {
      i = copy_until(sql, i + 2, "*/", true, out.append("/*"));
    } else if (c == '?') {
      if (std::optional<std::string> literal = literal_of(placeholders)) {
        out += *literal;
      } else {
        out.push_back('?');
      }
      ++placeholders;
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return {std::move(out), placeholders};
}

}  // namespace

std::string bind_placeholders(std::string_view sql, const ParamList& params) {
  auto [out, placeholders] =
      substitute_placeholders(sql, [&](std::size_t index) -> std::optional<std::string> {
        if (index >= params.size()) return std::nullopt;
        return format_param_literal(params[index]);
      });
  if (placeholders != params.size()) throw clickhouse_placeholder_count_error(placeholders, params.size());
  return std::move(out);
}

std::string write_placeholder_literals(std::string_view sql,
                                       const std::map<std::size_t, std::string>& literals) {
  return substitute_placeholders(sql,
                                 [&](std::size_t index) -> std::optional<std::string> {
                                   const auto it = literals.find(index);
                                   if (it == literals.end()) return std::nullopt;
                                   return it->second;
                                 })
      .first;
}

std::optional<std::string> rewrite_mutation(std::string_view sql,
                                            const std::optional<std::string>& current_database,
                                            const TableEngineLookup& engine_of) {
  std::string prepared = trim_ascii(sql);
  while (!prepared.empty() && prepared.back() == ';') prepared.pop_back();
  prepared = trim_ascii(prepared);
  const ScriptLexOptions options = sql_lex_options(SqlDialect::ClickHouse);
  auto tokens = lex_sql(prepared, options);
  if (!tokens || tokens->empty()) return std::nullopt;
  Tokens t{prepared, std::move(*tokens)};
  for (std::size_t i = 0; i < t.list.size(); ++i) {
    if (t.punct(i, ';')) return std::nullopt;  // more than one statement
  }
  if (t.keyword(0, "UPDATE")) return rewrite_update(t);
  if (t.keyword(0, "DELETE")) return rewrite_delete(t, current_database, engine_of);
  return std::nullopt;
}

}  // namespace quillmere
