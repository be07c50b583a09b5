/*
 * A plain record of one table column, in which facts that may be absent are empty optionals and
 * the flags start out false, except nullable.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere {

// How a column's default is written.
enum class DefaultKind : std::uint8_t { Literal = 0, Expression = 1 };

// One column of a table's structure, in column order.
struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool nullable = true;
  std::optional<std::string> default_value;
  // The default DatabaseProvider::get_primary_key_columns picks the key columns by this flag
  // alone.
  bool is_primary_key = false;
  bool is_unique = false;
  bool is_indexed = false;
  bool is_foreign_key = false;
  std::optional<std::string> comment;
  std::optional<std::string> collation;
  std::int32_t ordinal_position = 0;
  std::optional<std::string> extra;
  std::optional<DefaultKind> default_kind;
  bool auto_increment = false;
  std::optional<std::string> charset;
  bool is_generated = false;
  std::optional<std::string> generation_expression;
  std::optional<std::string> generated_kind;
  bool is_identity = false;
  std::optional<std::string> identity_generation;
  std::optional<std::string> identity_options;

  // Compares every field, so an absent comment and an empty one make two columns unequal.
  bool operator==(const ColumnInfo&) const = default;
};

}  // namespace quillmere
