#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sql/sql_style.h"

namespace quillmere {

struct RecognisedSql;

enum class SelectItemKind : std::uint8_t {
  Wildcard,             // a bare *
  WildcardWithOptions,  // * EXCLUDE / EXCEPT / REPLACE / RENAME / ILIKE ...
  QualifiedWildcard,    // t.*
  Expression,
};

struct SelectItem {
  SelectItemKind kind = SelectItemKind::Expression;
  std::string text;  // the item as written
};

enum class FromItemKind : std::uint8_t {
  Table,          // a table name, with at most an alias and table hints
  TableFunction,  // a name with arguments
  Derived,        // a parenthesised subquery or join
  Other,
};

struct FromItem {
  FromItemKind kind = FromItemKind::Other;
  // The name parts of a table or table function, as identifier values (quotes removed, letter
  // case as written).
  std::vector<std::string> name;
};

// A plain SELECT over exactly one FROM item without joins.
struct ParsedSelect {
  std::vector<SelectItem> projection;
  FromItem from;
};

// The SELECT when the text is exactly one query that is nothing but a plain SELECT (no WITH, no
// set operation, not VALUES) with exactly one FROM item and no joins; ORDER BY, LIMIT, WHERE,
// GROUP BY and DISTINCT do not matter. Nothing otherwise; never fails.
std::optional<ParsedSelect> parse_single_table_select(std::string_view sql, SqlDialect dialect);
// The same from a recognition of `sql` already made.
std::optional<ParsedSelect> single_table_select_of(std::string_view sql, const RecognisedSql& recognised);

struct SourceTable {
  std::string table;
  std::optional<std::string> schema;

  bool operator==(const SourceTable&) const = default;
};

// The one table such a SELECT reads from, when its FROM item is a plain table of one or two
// name parts.
std::optional<SourceTable> extract_source_table(std::string_view sql, SqlDialect dialect);
std::optional<SourceTable> source_table_of(const ParsedSelect& select);

}  // namespace quillmere
