/*
 * Turns plain table and database names into quoted identifiers for statement text, with the SQL
 * style deciding both the quote characters and how many parts a name has. The functions that emit
 * SQL all reach quote_identifier, which picks the delimiters and leaves the escaping to
 * wrap_doubling. Dots matter only before that point: once a string reaches quote_identifier, a dot
 * in it is ordinary text.
 */
#include "support/sql/quoting.h"

namespace quillmere {

namespace {

// Only the closing character needs doubling, since an opening bracket inside brackets is plain
// text: a]b becomes [a]]b], while a[b becomes [a[b].
std::string wrap_doubling(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    out.push_back(c);
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}

}  // namespace

std::string quote_identifier(SqlStyle style, std::string_view name) {
  switch (style) {
    case SqlStyle::SqlServer:
      return wrap_doubling(name, '[', ']');
    case SqlStyle::MySql:
      return wrap_doubling(name, '`', '`');
    default:
      return wrap_doubling(name, '"', '"');
  }
}

std::string quote_dotted_name(SqlStyle style, std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    // On the last part dot is npos, so the count is far larger than what remains and substr clamps
    // it to the end of name.
    out += quote_identifier(style, name.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

std::pair<std::string, std::string> split_schema_and_name(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {"public", std::string(name)};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string quote_qualified_name(SqlStyle style, std::optional<std::string_view> qualifier,
                                 std::string_view name) {
  const bool has_qualifier = qualifier && !qualifier->empty();
  switch (style) {
    case SqlStyle::Postgres: {
      auto [schema, rest] = split_schema_and_name(name);
      // Only the first dot separates, so a.b.c becomes "a"."b.c".
      return quote_identifier(style, schema) + "." + quote_identifier(style, rest);
    }
    case SqlStyle::Sqlite:
      return quote_identifier(style, name);
    case SqlStyle::SqlServer:
      if (!has_qualifier) return quote_dotted_name(style, name);
      // A dotted name already carries its schema: with qualifier db, sales.orders gives
      // [db].[sales].[orders], while orders alone gives [db].[dbo].[orders].
      if (name.find('.') != std::string_view::npos)
        return quote_identifier(style, *qualifier) + "." + quote_dotted_name(style, name);
      return quote_identifier(style, *qualifier) + "." + quote_identifier(style, "dbo") + "." +
             quote_identifier(style, name);
    default:
      if (!has_qualifier) return quote_identifier(style, name);
      return quote_identifier(style, *qualifier) + "." + quote_identifier(style, name);
  }
}

std::string build_rename_table_sql(SqlStyle style, std::string_view database, std::string_view old_name,
                                   std::string_view new_name) {
  if (style == SqlStyle::Postgres || style == SqlStyle::Sqlite) {
    return "ALTER TABLE " + quote_qualified_name(style, std::nullopt, old_name) + " RENAME TO " +
           quote_identifier(style, new_name);
  }
  const std::string db = quote_identifier(style, database);
  return "RENAME TABLE " + db + "." + quote_identifier(style, old_name) + " TO " + db + "." +
         quote_identifier(style, new_name);
}

}  // namespace quillmere
