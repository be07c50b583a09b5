#include "support/sql/single_table_select.h"

#include <algorithm>
#include <initializer_list>

#include "support/sql/statement_recogniser.h"

namespace quillmere {

namespace {

// Reads the parts of one SELECT from the tokens the recogniser found for it.
class SelectReader {
 public:
  SelectReader(std::string_view text, const std::vector<SqlToken>& tokens, TokenRange range)
      : text_(text), t_(tokens), pos_(range.begin + 1), end_(range.end) {}

  std::optional<ParsedSelect> read() {
    skip_select_modifiers();
    ParsedSelect select;
    std::size_t item_begin = pos_;
    // The projection runs to FROM (or INTO) at depth 0, items split at depth-0 commas.
    while (true) {
      if (!skip_to([&] { return punct(pos_, ',') || kw(pos_, "FROM") || kw(pos_, "INTO"); }))
        return std::nullopt;
      select.projection.push_back(item(item_begin, pos_));
      if (!punct(pos_, ',')) break;
      item_begin = ++pos_;
    }
    if (kw(pos_, "INTO") && !skip_to([&] { return kw(pos_, "FROM"); })) return std::nullopt;
    if (!kw(pos_, "FROM")) return std::nullopt;
    const std::size_t from_begin = ++pos_;
    bool joined = false;
    if (!skip_to([&] {
          joined |= punct(pos_, ',') || kw_any(pos_, {"JOIN", "STRAIGHT_JOIN", "APPLY"});
          return kw_any(
              pos_, {"WHERE", "GROUP", "HAVING", "WINDOW", "QUALIFY", "CONNECT", "START", "PREWHERE", "ORDER",
                     "LIMIT", "OFFSET", "FETCH", "FOR", "LOCK", "INTO", "UNION", "INTERSECT", "EXCEPT"});
        }))
      return std::nullopt;
    if (joined || pos_ == from_begin) return std::nullopt;
    select.from = from_item(from_begin, pos_);
    return select;
  }

 private:
  bool kw(std::size_t i, std::string_view upper) const {
    return i < end_ && token_is_keyword(text_, t_[i], upper);
  }
  bool kw_any(std::size_t i, std::initializer_list<std::string_view> words) const {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return kw(i, w); });
  }
  bool punct(std::size_t i, char c) const {
    return i < end_ && t_[i].kind == SqlTokenKind::Punct && text_[t_[i].begin] == c;
  }
  bool is_identifier(std::size_t i) const {
    return i < end_ && (t_[i].kind == SqlTokenKind::Word || t_[i].kind == SqlTokenKind::QuotedIdentifier);
  }

  // Moves over balanced tokens until `stop` holds at depth 0 or the range ends; false when a
  // parenthesis is left unbalanced.
  template <typename Stop>
  bool skip_to(Stop stop) {
    std::size_t depth = 0;
    for (; pos_ < end_; ++pos_) {
      if (depth == 0 && stop()) return true;
      if (punct(pos_, '(')) ++depth;
      if (punct(pos_, ')')) {
        if (depth == 0) return false;
        --depth;
      }
    }
    return depth == 0;
  }

  void skip_select_modifiers() {
    while (pos_ < end_) {
      if (kw(pos_, "DISTINCT") && kw(pos_ + 1, "ON") && punct(pos_ + 2, '(')) {
        pos_ += 2;
        skip_parenthesised();
      } else if (kw(pos_, "TOP")) {
        ++pos_;
        if (punct(pos_, '(')) {
          skip_parenthesised();
        } else {
          ++pos_;
        }
        if (kw(pos_, "PERCENT")) ++pos_;
        if (kw(pos_, "WITH") && kw(pos_ + 1, "TIES")) pos_ += 2;
      } else if (kw_any(pos_, {"DISTINCT", "ALL", "DISTINCTROW", "HIGH_PRIORITY", "STRAIGHT_JOIN",
                               "SQL_SMALL_RESULT", "SQL_BIG_RESULT", "SQL_BUFFER_RESULT", "SQL_NO_CACHE",
                               "SQL_CACHE", "SQL_CALC_FOUND_ROWS"})) {
        ++pos_;
      } else {
        return;
      }
    }
  }

  void skip_parenthesised() {
    std::size_t depth = 0;
    do {
      if (punct(pos_, '(')) ++depth;
      if (punct(pos_, ')')) --depth;
      ++pos_;
    } while (pos_ < end_ && depth > 0);
  }

  SelectItem item(std::size_t begin, std::size_t end) const {
    SelectItem item;
    if (begin < end)
      item.text = std::string(text_.substr(t_[begin].begin, t_[end - 1].end - t_[begin].begin));
    if (end - begin >= 1 && punct(begin, '*')) {
      item.kind = end - begin == 1 ? SelectItemKind::Wildcard
                  : kw_any(begin + 1, {"EXCLUDE", "EXCEPT", "REPLACE", "RENAME", "ILIKE"})
                      ? SelectItemKind::WildcardWithOptions
                      : SelectItemKind::Expression;
    } else if (end - begin >= 3 && punct(end - 1, '*') && punct(end - 2, '.')) {
      bool name = true;
      for (std::size_t i = begin; i + 2 < end; ++i) {
        name &= (i - begin) % 2 == 0 ? is_identifier(i) : punct(i, '.');
      }
      if (name && (end - begin) % 2 == 1) item.kind = SelectItemKind::QualifiedWildcard;
    }
    return item;
  }

  // Reads the FROM item in [begin, end); the reader's range ends there from now on.
  FromItem from_item(std::size_t begin, std::size_t end) {
    FromItem from;
    pos_ = begin;
    end_ = end;
    if (punct(pos_, '(')) {
      from.kind = FromItemKind::Derived;
      return from;
    }
    if (kw_any(pos_, {"ONLY", "LATERAL", "UNNEST"}) || !is_identifier(pos_)) return from;
    from.name.push_back(identifier_value(text_, t_[pos_++]));
    while (punct(pos_, '.') && is_identifier(pos_ + 1)) {
      from.name.push_back(identifier_value(text_, t_[pos_ + 1]));
      pos_ += 2;
    }
    if (punct(pos_, '(')) {
      from.kind = FromItemKind::TableFunction;
      return from;
    }
    // An alias, its column list and SQL Server table hints may follow a plain table.
    if (kw(pos_, "AS")) ++pos_;
    if (is_identifier(pos_) && !kw(pos_, "WITH")) ++pos_;
    if (punct(pos_, '(')) skip_parenthesised();
    if (kw(pos_, "WITH") && punct(pos_ + 1, '(')) {
      ++pos_;
      skip_parenthesised();
    }
    from.kind = pos_ == end ? FromItemKind::Table : FromItemKind::Other;
    return from;
  }

  std::string_view text_;
  const std::vector<SqlToken>& t_;
  std::size_t pos_;
  std::size_t end_;
};

}  // namespace

std::optional<ParsedSelect> parse_single_table_select(std::string_view sql, SqlDialect dialect) {
  return single_table_select_of(sql, recognise_sql(sql, dialect));
}

std::optional<ParsedSelect> single_table_select_of(std::string_view sql, const RecognisedSql& recognised) {
  if (!recognised.understood || recognised.statements.size() != 1) return std::nullopt;
  const auto& query = recognised.statements.front().query;
  if (!query || !query->plain_select) return std::nullopt;
  return SelectReader(sql, recognised.tokens, *query->plain_select).read();
}

std::optional<SourceTable> extract_source_table(std::string_view sql, SqlDialect dialect) {
  const auto select = parse_single_table_select(sql, dialect);
  if (!select) return std::nullopt;
  return source_table_of(*select);
}

std::optional<SourceTable> source_table_of(const ParsedSelect& select) {
  if (select.from.kind != FromItemKind::Table) return std::nullopt;
  const auto& name = select.from.name;
  if (name.size() == 1) return SourceTable{name[0], std::nullopt};
  if (name.size() == 2) return SourceTable{name[1], name[0]};
  return std::nullopt;
}

}  // namespace quillmere
