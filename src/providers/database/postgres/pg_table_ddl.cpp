/*
 * Rebuilds the SQL that creates a table or view from its catalogue description. Views return early
 * with the server's definition; for tables, columns and constraints are gathered into one
 * comma-separated body, followed by the table clauses, the remaining indexes, the comments and the
 * partition attachment. Text rendered by the server is copied as it stands, while plain names go
 * through quoted(). A set of index names, filled while constraints are written, keeps an index
 * from being created twice.
 */
#include "providers/database/postgres/pg_table_ddl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "support/sql/quoting.h"

namespace quillmere {
namespace {

std::string quoted(const std::string& name) { return quote_identifier(SqlStyle::Postgres, name); }

std::string quoted_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + quoted(name);
  return list;
}

// Doubles single quotes for use inside a '...' literal: it's becomes it''s.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of whitespace alone gives an empty string; without this return, substr would be called
  // with npos and throw.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Letters and digits of any script (every byte of a multi-byte UTF-8 character) or "_".
bool plain_name(const std::string& name) {
  // The cast matters because std::isalnum has undefined behaviour for negative char values. Index
  // columns arrive as the server renders them, so lower(email) fails on its parenthesis and a name
  // the server had to quote fails on the quote mark.
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || c == '_';
  });
}

std::string column_line(const ColumnInfo& column) {
  std::string line = "    " + quoted(column.name) + " " + column.data_type;
  if (column.collation) line += " COLLATE " + quoted(*column.collation);
  if (!column.nullable) line += " NOT NULL";
  // A column gets at most one of the identity, DEFAULT and generated clauses, and identity wins
  // over a default. A generated column without an expression is written as a plain column.
  if (!column.is_generated) {
    if (column.is_identity) {
      line += " GENERATED " + column.identity_generation.value_or("BY DEFAULT") + " AS IDENTITY";
      if (column.identity_options) line += " " + *column.identity_options;
    } else if (column.default_value) {
      line += " DEFAULT " + *column.default_value;
    }
  } else if (column.generation_expression) {
    line += fmt::format(" GENERATED ALWAYS AS ({}) {}", *column.generation_expression,
                        column.generated_kind == "VIRTUAL" ? "VIRTUAL" : "STORED");
  }
  return line;
}

}  // namespace

bool index_is_inline_unique(const IndexInfo& index) {
  // The emptiness test is needed because all_of is true for an empty list.
  return index.index_type == "btree" && !index.condition && index.plainly_inlineable &&
         !index.columns.empty() && std::all_of(index.columns.begin(), index.columns.end(), plain_name);
}

std::string pg_build_table_ddl(const std::string& schema, const std::string& name,
                               const PgRelationKind& relation,
                               const std::optional<PgPrimaryKeyConstraint>& primary_key,
                               const RelationalStructure& structure, const PgTableDdlExtras& extras) {
  const std::string qualified = quoted(schema) + "." + quoted(name);
  if (relation.kind == "m" || relation.kind == "v") {
    const std::string keyword = relation.kind == "m" ? "CREATE MATERIALIZED VIEW" : "CREATE VIEW";
    // The server ends a view definition with a semicolon; it is removed here because the format
    // below adds its own.
    std::string definition = relation.view_definition ? trimmed(*relation.view_definition) : "";
    while (!definition.empty() && definition.back() == ';') definition.pop_back();
    if (!relation.view_definition || trimmed(*relation.view_definition).empty()) {
      return fmt::format("{} Cannot reconstruct DDL for {} - the view definition is unavailable.",
                         " UNSUPPORTED:", qualified);
    }
    return fmt::format("{} {} AS\n{};\n", keyword, qualified, definition);
  }

  std::string ddl =
      std::string(extras.unlogged ? "CREATE UNLOGGED TABLE " : "CREATE TABLE ") + qualified + " (\n";
  std::string body;
  const PgInheritance& inheritance = extras.inheritance;
  for (const ColumnInfo& column : structure.columns) {
    // The parent's column comes with INHERITS; written again, it would become the table's own.
    if (inheritance.inherited_columns.count(column.name) != 0) continue;
    body += (body.empty() ? "" : ",\n") + column_line(column);
  }
  // Columns and constraints share this separator logic, so the first entry gets no comma even when
  // every column is inherited and the body begins with a constraint.
  const auto item = [&](const std::string& text) { body += (body.empty() ? "" : ",\n") + ("    " + text); };
  if (primary_key) {
    item("CONSTRAINT " + quoted(primary_key->name) + " " + primary_key->definition);
  } else {
    // Without the server's constraint the key is taken from the primary index, and the server will
    // name the constraint itself.
    std::vector<std::string> key;
    for (const IndexInfo& index : structure.indexes) {
      if (index.is_primary) key.insert(key.end(), index.columns.begin(), index.columns.end());
    }
    if (!key.empty()) item("PRIMARY KEY (" + quoted_list(key) + ")");
  }
  // Holds the names of indexes that a constraint in the body already creates; the CREATE INDEX
  // loop further down skips them.
  std::set<std::string> inline_indexes;
  for (const PgIndexConstraint& constraint : extras.index_constraints) {
    item("CONSTRAINT " + quoted(constraint.name) + " " + constraint.definition);
    inline_indexes.insert(constraint.index_name);
  }
  for (const IndexInfo& index : structure.indexes) {
    if (inline_indexes.count(index.name) != 0) continue;
    // A qualifying unique index becomes a constraint that keeps the index's name, so the index
    // created behind it has the same name.
    if (index.is_unique && !index.is_primary && index_is_inline_unique(index)) {
      item("CONSTRAINT " + quoted(index.name) + " UNIQUE (" + quoted_list(index.columns) + ")");
      inline_indexes.insert(index.name);
    }
  }
  for (const ForeignKeyInfo& key : structure.foreign_keys) {
    // The server's clause is preferred because it keeps options such as DEFERRABLE; the text
    // assembled below covers only columns, target and actions.
    if (key.definition) {
      item("CONSTRAINT " + quoted(key.name) + " " + *key.definition);
      continue;
    }
    const std::string target = key.referenced_schema
                                   ? quoted(*key.referenced_schema) + "." + quoted(key.referenced_table)
                                   : quoted(key.referenced_table);
    std::string text = fmt::format("CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {} ({})", quoted(key.name),
                                   quoted_list(key.columns), target, quoted_list(key.referenced_columns));
    if (key.on_delete != "NO ACTION") text += " ON DELETE " + key.on_delete;
    if (key.on_update != "NO ACTION") text += " ON UPDATE " + key.on_update;
    item(text);
  }
  for (const CheckConstraintInfo& check : structure.check_constraints) {
    item("CONSTRAINT " + quoted(check.name) + " " + check.expression);
  }
  ddl += body + "\n)";
  if (!inheritance.parents.empty()) {
    std::string parents;
    // Parents are already quoted and schema-qualified, so quoting them again would break the
    // names.
    for (const std::string& parent : inheritance.parents) parents += (parents.empty() ? "" : ", ") + parent;
    ddl += "\nINHERITS (" + parents + ")";
  }
  const PgPartitioning& partitioning = extras.partitioning;
  if (partitioning.key) ddl += "\nPARTITION BY " + *partitioning.key;
  ddl += ";\n";
  for (const IndexInfo& index : structure.indexes) {
    // A primary index comes into being with the PRIMARY KEY written above.
    if (index.is_primary || inline_indexes.count(index.name) != 0) continue;
    if (index.definition) {
      ddl += "\n" + *index.definition + ";\n";
    } else {
      ddl += fmt::format("\nCREATE {}INDEX {} ON {}{}({});\n", index.is_unique ? "UNIQUE " : "",
                         quoted(index.name), qualified,
                         index.index_type == "btree" ? "" : " USING " + quoted(index.index_type),
                         quoted_list(index.columns));
    }
  }
  // Comments need statements of their own after the table exists, as CREATE TABLE has no clause
  // for them.
  for (const ColumnInfo& column : structure.columns) {
    if (column.comment) {
      ddl += fmt::format("\nCOMMENT ON COLUMN {}.{} IS '{}';\n", qualified, quoted(column.name),
                         escaped(*column.comment));
    }
  }
  if (structure.table_properties && structure.table_properties->comment) {
    ddl += fmt::format("\nCOMMENT ON TABLE {} IS '{}';\n", qualified,
                       escaped(*structure.table_properties->comment));
  }
  // Last, so that the partition's own indexes exist: attaching takes them as the partitions of
  // the parent's indexes instead of making copies.
  if (partitioning.parent && partitioning.bound) {
    ddl += fmt::format("\nALTER TABLE {} ATTACH PARTITION {} {};\n", *partitioning.parent, qualified,
                       *partitioning.bound);
  }
  return ddl;
}

}  // namespace quillmere
