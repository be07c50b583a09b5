/*
 * Decides when a statement can be read as a stream and recognises a server's refusal of the
 * settings that streaming needs. One check scans the SQL tokens before sending; the other searches
 * the body of an error answer. Both work from kSettingNames, which has to name the same settings
 * as stream_settings().
 */
#include "providers/database/clickhouse/provider/stream_rules.h"

#include <array>
#include <cctype>
#include <string>

#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

// Kept in lower case, since words of the statement are lowered before they are compared with
// these.
constexpr std::array<std::string_view, 3> kSettingNames = {
    "http_write_exception_in_output_format", "readonly", "cancel_http_readonly_queries_on_client_close"};

bool is_open(std::string_view token) { return token == "(" || token == "[" || token == "{"; }
bool is_close(std::string_view token) { return token == ")" || token == "]" || token == "}"; }

}  // namespace

const ClickHouseSettings& stream_settings() {
  static const ClickHouseSettings settings = {{"http_write_exception_in_output_format", "0"},
                                              {"readonly", "2"},
                                              {"cancel_http_readonly_queries_on_client_close", "1"}};
  return settings;
}

bool stream_fallback_wanted(std::string_view sql) {
  const ScriptLexOptions options = sql_lex_options(SqlDialect::ClickHouse);
  const auto tokens = lex_sql(sql, options);
  // Without tokens a FORMAT clause cannot be ruled out, so the statement is kept off the stream.
  if (!tokens) return true;
  auto text = [&](std::size_t i) {
    return sql.substr((*tokens)[i].begin, (*tokens)[i].end - (*tokens)[i].begin);
  };
  auto is_name = [&](std::size_t i) {
    return i < tokens->size() &&
           ((*tokens)[i].kind == SqlTokenKind::Word || (*tokens)[i].kind == SqlTokenKind::QuotedIdentifier);
  };
  auto ends_clause = [&](std::size_t i) {
    return i >= tokens->size() || text(i) == ";" || token_is_keyword(sql, (*tokens)[i], "SETTINGS");
  };
  int depth = 0;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    const SqlToken& token = (*tokens)[i];
    if (token.kind == SqlTokenKind::Punct) {
      if (is_open(text(i))) ++depth;
      // A stray closing bracket leaves the depth at 0 rather than below it, so a later FORMAT
      // still counts as top level.
      if (is_close(text(i)) && depth > 0) --depth;
      continue;
    }
    // Strings and quoted identifiers are passed over here, so a setting name inside a literal does
    // not count.
    if (token.kind != SqlTokenKind::Word) continue;
    std::string lower(text(i));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view name : kSettingNames) {
      if (lower == name) return true;
    }
    // A FORMAT clause: the keyword at the top level, a format name, then the end of the
    // statement (or its SETTINGS); "SELECT format FROM t" reads a column.
    if (depth == 0 && token_is_keyword(sql, token, "FORMAT") && i > 0 &&
        !token_is_keyword(sql, (*tokens)[i - 1], "SELECT") && text(i - 1) != "," && is_name(i + 1) &&
        ends_clause(i + 2)) {
      // "SELECT 1 FORMAT JSON" gets here: FORMAT follows 1, JSON is a name and the tokens end
      // after it.
      return true;
    }
  }
  return false;
}

bool settings_refused(std::string_view body) {
  bool refused_code = false;
  for (std::string_view code : {"164", "452", "115"}) {
    // The dot or comma after the number keeps code 115 from matching a longer one such as 1150.
    const std::string dotted = "Code: " + std::string(code) + ".";
    const std::string comma = "Code: " + std::string(code) + ", e.displayText() = ";
    if (body.find(dotted) != std::string_view::npos || body.find(comma) != std::string_view::npos) {
      refused_code = true;
    }
  }
  if (!refused_code) return false;
  for (std::string_view name : kSettingNames) {
    const std::string quoted = "'" + std::string(name) + "'";
    const std::string phrase = "Setting " + std::string(name) + " ";
    if (body.find(quoted) != std::string_view::npos || body.find(phrase) != std::string_view::npos)
      return true;
    // A name with an underscore is distinctive enough to count anywhere in the body. "readonly" is
    // an ordinary word in messages, so it needs the quotes or the "Setting" phrase above.
    if (name.find('_') != std::string_view::npos && body.find(name) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace quillmere
