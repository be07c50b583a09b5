#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmere {

// The tree the statement parser yields. Names keep the parts as written (a quoted part without
// its quotes), so a check can compare the last part of a qualified name.

struct SqlExpr;
struct SqlQuery;
struct SqlSetExpr;
struct SqlStatement;
struct SqlTableRef;
using SqlExprPtr = std::unique_ptr<SqlExpr>;

struct SqlOrderItem {
  SqlExprPtr expr;
};

// OVER (...) of a call and the named windows of a SELECT: frame bounds are kept as expressions.
struct SqlWindow {
  std::vector<SqlExprPtr> partition_by;
  std::vector<SqlOrderItem> order_by;
  std::vector<SqlExprPtr> frame_bounds;
};

enum class SqlExprKind : std::uint8_t {
  Literal,     // number, string, NULL, TRUE, a typed literal (DATE '...', INTERVAL '1' DAY)
  Parameter,   // ?, $1, :name, @var, @@var
  Identifier,  // a column reference, qualified or not
  Wildcard,    // * or t.*
  Function,    // name(args) [FILTER (WHERE ...)] [WITHIN GROUP (ORDER BY ...)] [OVER ...]
  Unary,       // NOT, -, +, ~ and the like before an operand
  Binary,      // every infix operator, comparisons and AND/OR included
  Nested,      // (expr)
  Tuple,       // (a, b, ...) and ARRAY[...]
  Cast,        // CAST(x AS t), x::t, CONVERT(...)
  Case,        // operands in text order: the CASE operand, each WHEN and THEN, the ELSE
  Exists,      // EXISTS (query)
  Subquery,    // (query) as a value, and ANY/ALL/SOME (query)
  InList,      // operand [NOT] IN (items): the operand first
  InSubquery,  // operand [NOT] IN (query)
  Between,     // operand, low, high
  Like,        // operand, pattern, optional escape (LIKE, ILIKE, SIMILAR TO, REGEXP, GLOB)
  Is,          // IS [NOT] NULL/TRUE/FALSE/UNKNOWN: one operand; IS [NOT] DISTINCT FROM: two
};

struct SqlExpr {
  SqlExprKind kind;
  std::string text;               // literal, parameter or operator as written; the type of a cast
  std::vector<std::string> name;  // Identifier, Function and the qualifier of Wildcard
  std::vector<SqlExprPtr> operands;
  std::unique_ptr<SqlQuery> query;     // Exists, Subquery, InSubquery
  std::unique_ptr<SqlWindow> window;   // Function with OVER (...)
  std::vector<SqlOrderItem> order_by;  // Function: ORDER BY inside the call or WITHIN GROUP
};

// A SQL Server table hint: plain when it is a single word (NOLOCK), not when it has arguments or
// a value (INDEX(ix), INDEX = ix).
struct SqlTableHint {
  std::string text;
  bool plain_identifier;
};

enum class SqlTableFactorKind : std::uint8_t {
  Table,       // a named table or view
  Function,    // a table-valued function: name(args)
  Derived,     // (query) [AS] alias
  NestedJoin,  // (a JOIN b ...)
};

struct SqlTableFactor {
  SqlTableFactorKind kind;
  std::vector<std::string> name;        // Table, Function
  std::vector<SqlExprPtr> args;         // Function
  std::unique_ptr<SqlQuery> query;      // Derived
  std::unique_ptr<SqlTableRef> nested;  // NestedJoin
  std::vector<SqlTableHint> hints;      // WITH (...) after a table
};

struct SqlJoin {
  SqlTableFactor factor;
  SqlExprPtr condition;  // ON; absent for CROSS, NATURAL, USING and APPLY
};

// One item of a FROM list with the joins that follow it.
struct SqlTableRef {
  SqlTableFactor factor;
  std::vector<SqlJoin> joins;
};

struct SqlSelect {
  SqlExprPtr top;                       // SQL Server TOP
  std::vector<SqlExprPtr> distinct_on;  // PostgreSQL DISTINCT ON (...)
  std::vector<SqlExprPtr> items;        // aliases are not kept
  std::vector<std::string> into;        // the INTO target; empty when there is none
  std::vector<SqlTableRef> from;
  SqlExprPtr where;
  std::vector<SqlExprPtr> group_by;
  SqlExprPtr having;
  std::vector<SqlWindow> windows;  // WINDOW name AS (...)
};

enum class SqlSetExprKind : std::uint8_t {
  Select,
  SetOperation,  // left op right: UNION, INTERSECT, EXCEPT, MINUS
  Query,         // a parenthesised query
  Values,        // VALUES (...), (...)
  Table,         // TABLE name
  Write,         // INSERT, UPDATE, DELETE or MERGE as the body of a WITH item
};

struct SqlSetExpr {
  SqlSetExprKind kind;
  std::unique_ptr<SqlSelect> select;
  std::unique_ptr<SqlSetExpr> left;
  std::unique_ptr<SqlSetExpr> right;
  std::unique_ptr<SqlQuery> query;
  std::vector<std::vector<SqlExprPtr>> rows;
  std::unique_ptr<SqlStatement> write;
};

struct SqlCte {
  std::string name;
  std::unique_ptr<SqlQuery> query;
};

struct SqlQuery {
  std::vector<SqlCte> with;
  std::unique_ptr<SqlSetExpr> body;
  std::vector<SqlOrderItem> order_by;
  std::vector<SqlExprPtr> limits;  // LIMIT, OFFSET and FETCH counts
};

enum class SqlStatementKind : std::uint8_t {
  Query,
  Insert,
  Update,
  Delete,
  Merge,
  Explain,       // EXPLAIN [ANALYZE] statement
  ExplainTable,  // EXPLAIN, DESCRIBE or DESC of a table name
  ShowFunctions,
  ShowVariable,  // SHOW followed by a variable name
  ShowStatus,
  ShowCreate,
  ShowColumns,
  ShowTables,
  ShowOther,  // SHOW VARIABLES, DATABASES, SCHEMAS, VIEWS, COLLATION
  Analyze,
  Truncate,
  CreateView,
  CreateTable,
  CreateIndex,
  CreateRole,
  CreateExtension,
  CreateSchema,
  CreateDatabase,
  CreateFunction,
  CreateSequence,
  CreateType,
  AlterTable,
  AlterIndex,
  AlterView,
  AlterRole,
  Drop,  // DROP of a table, view, index, schema and the other plain object kinds
  DropFunction,
  Call,
  Copy,
  AttachDatabase,
  SetVariable,  // SET name = value
  Use,
  StartTransaction,
  SetTransaction,
  Commit,
  Rollback,
  Savepoint,
  ReleaseSavepoint,
  Grant,
  Revoke,
  Pragma,
  Other,  // a statement this parser recognises by its first words only
};

struct SqlStatement {
  SqlStatementKind kind;
  std::unique_ptr<SqlQuery> query;          // Query; the source query of an Insert
  std::unique_ptr<SqlStatement> explained;  // Explain
  bool analyze = false;                     // Explain
  SqlExprPtr filter;                        // the WHERE condition of a SHOW
};

}  // namespace quillmere
