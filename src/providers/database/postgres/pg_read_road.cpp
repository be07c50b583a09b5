#include "providers/database/postgres/pg_read_road.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <variant>

#include "support/sql/sql_classifier.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

std::optional<std::uint64_t> digits_value(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// What follows a count: it ends the clause (LIMIT), or the ROW or ROWS and ONLY of FETCH FIRST
// (WITH TIES may give more rows than the count).
enum class CountClause { Limit, FetchFirst };

// The count of a LIMIT or FETCH FIRST whose whole count starts at token `at`: a number, or `$n`
// bound to an integer; FETCH FIRST ROW ONLY counts one.
std::optional<std::uint64_t> clause_count(const RecognisedSql& sql, std::string_view text, std::size_t at,
                                          const ParamList& params, CountClause clause) {
  const std::vector<SqlToken>& tokens = sql.tokens;
  if (at >= tokens.size()) return std::nullopt;
  const auto spelled = [&](std::size_t i) {
    return text.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
  };
  const auto keyword = [&](std::size_t i, std::string_view upper) {
    return i < tokens.size() && token_is_keyword(text, tokens[i], upper);
  };
  const auto rows_only = [&](std::size_t i) {
    return (keyword(i, "ROW") || keyword(i, "ROWS")) && keyword(i + 1, "ONLY");
  };
  if (clause == CountClause::FetchFirst && rows_only(at)) return 1;
  // A placeholder may read as `$` and its number.
  std::size_t last = at;
  if (spelled(at) == "$" && at + 1 < tokens.size() && tokens[at + 1].begin == tokens[at].end) last = at + 1;
  // The count ends there: `LIMIT 5 + n` counts more than its first token says.
  if (clause == CountClause::FetchFirst) {
    if (!rows_only(last + 1)) return std::nullopt;
  } else if (last + 1 < tokens.size()) {
    const SqlToken& next = tokens[last + 1];
    const bool ends = (next.kind == SqlTokenKind::Punct && text[next.begin] == ';') ||
                      token_is_keyword(text, next, "OFFSET") || token_is_keyword(text, next, "FOR");
    if (!ends) return std::nullopt;
  }
  const std::string_view count = text.substr(tokens[at].begin, tokens[last].end - tokens[at].begin);
  if (last == at && tokens[at].kind == SqlTokenKind::Number) return digits_value(count);
  if (count.size() < 2 || count.front() != '$') return std::nullopt;
  const std::optional<std::uint64_t> number = digits_value(count.substr(1));
  if (!number || *number == 0 || *number > params.size()) return std::nullopt;
  const TypedParam::Value& value = params[*number - 1].value;
  if (const auto* wide = std::get_if<std::int64_t>(&value); wide && *wide >= 0)
    return static_cast<std::uint64_t>(*wide);
  if (const auto* narrow = std::get_if<std::int32_t>(&value); narrow && *narrow >= 0)
    return static_cast<std::uint64_t>(*narrow);
  return std::nullopt;
}

}  // namespace

PgReadRoad pg_read_road(const std::string& query, const ParamList& params) {
  const RecognisedSql sql = recognise_sql(query, SqlDialect::Postgres);
  if (!limit_inspection_of(sql).is_single_read_query) return PgReadRoad::RowByRow;
  const QueryShape& shape = *sql.statements.front().query;
  std::optional<std::uint64_t> count;
  if (shape.limit_count_token) {
    count = clause_count(sql, query, *shape.limit_count_token, params, CountClause::Limit);
  } else if (shape.fetch_count_token) {
    count = clause_count(sql, query, *shape.fetch_count_token, params, CountClause::FetchFirst);
  }
  if (count && *count <= kPgWholeReadRows) return PgReadRoad::Whole;
  return PgReadRoad::Batched;
}

}  // namespace quillmere
