/*
 * Answers questions about built-in types from constant tables, without a connection or any
 * changing state. The OIDs are fixed by PostgreSQL, so they hold for every database. The type
 * catalogue asks for a name here before it turns to what it learnt, and the decoders compare
 * against the upper-case names given out here. Having a name does not imply having a kind: json
 * has the first but not the second.
 */
#include "providers/database/postgres/pg_types.h"

#include <array>
#include <cctype>
#include <string>

namespace quillmere {
namespace {

// array_oid is 0 for a type listed without an array type.
struct NamedType {
  std::uint32_t oid;
  std::uint32_t array_oid;
  const char* name;
};

// The size must equal the number of rows. A larger one would add zeroed rows whose null name would
// reach std::string when OID 0 is looked up.
constexpr std::array<NamedType, 47> kNamedTypes = {{
    {16, 1000, "bool"},        {17, 1001, "bytea"},       {18, 1002, "char"},
    {19, 1003, "name"},        {20, 1016, "int8"},        {21, 1005, "int2"},
    {23, 1007, "int4"},        {25, 1009, "text"},        {26, 1028, "oid"},
    {114, 199, "json"},        {600, 1017, "point"},      {601, 1018, "lseg"},
    {602, 1019, "path"},       {603, 1020, "box"},        {604, 1027, "polygon"},
    {628, 629, "line"},        {650, 651, "cidr"},        {700, 1021, "float4"},
    {701, 1022, "float8"},     {705, 0, "unknown"},       {718, 719, "circle"},
    {774, 775, "macaddr8"},    {829, 1040, "macaddr"},    {869, 1041, "inet"},
    {1042, 1014, "bpchar"},    {1043, 1015, "varchar"},   {1082, 1182, "date"},
    {1083, 1183, "time"},      {1114, 1115, "timestamp"}, {1184, 1185, "timestamptz"},
    {1186, 1187, "interval"},  {1266, 1270, "timetz"},    {1560, 1561, "bit"},
    {1562, 1563, "varbit"},    {1700, 1231, "numeric"},   {2249, 2287, "record"},
    {2950, 2951, "uuid"},      {3802, 3807, "jsonb"},     {3904, 3905, "int4range"},
    {3906, 3907, "numrange"},  {3908, 3909, "tsrange"},   {3910, 3911, "tstzrange"},
    {3912, 3913, "daterange"}, {3926, 3927, "int8range"}, {4072, 4073, "jsonpath"},
    {790, 791, "money"},       {2278, 0, "void"},
}};

// Holds element types only, so an array OID has no kind.
struct KindRow {
  std::uint32_t oid;
  ParamKind kind;
};

// Several OIDs may share a kind: int2 and int4 are both Int32, and timestamps with and without
// time zone are both Datetime.
constexpr std::array<KindRow, 17> kBuiltinTable = {{
    {16, ParamKind::Bool},
    {21, ParamKind::Int32},
    {23, ParamKind::Int32},
    {20, ParamKind::Int64},
    {700, ParamKind::Float32},
    {701, ParamKind::Float64},
    {1700, ParamKind::Decimal},
    {25, ParamKind::String},
    {1043, ParamKind::String},
    {1042, ParamKind::String},
    {19, ParamKind::String},
    {17, ParamKind::Bytes},
    {2950, ParamKind::Uuid},
    {1114, ParamKind::Datetime},
    {1184, ParamKind::Datetime},
    {1082, ParamKind::Date},
    {1083, ParamKind::Time},
}};

// SQL spellings stand beside catalogue names, such as INTEGER and INT4, because the match is on
// the exact text.
constexpr std::array<std::string_view, 20> kKnownNames = {
    "BOOL",    "INT2",    "INT4",     "INT8",      "REAL",
    "TEXT",    "CHAR",    "JSON",     "JSONB",     "BIGINT",
    "FLOAT4",  "FLOAT8",  "BOOLEAN",  "INTEGER",   "NUMERIC",
    "DECIMAL", "VARCHAR", "SMALLINT", "CHARACTER", "DOUBLE PRECISION"};

std::string upper(const char* name) {
  std::string text(name);
  // toupper is undefined for negative values, which a plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<std::string> pg_builtin_type_name(std::uint32_t oid) {
  for (const NamedType& type : kNamedTypes) {
    if (type.oid == oid) return upper(type.name);
    // Without the test for 0, OID 0 would match the first row lacking an array type and come back
    // as "UNKNOWN[]". OID 1007 gives "INT4[]".
    if (type.array_oid != 0 && type.array_oid == oid) return upper(type.name) + "[]";
  }
  return std::nullopt;
}

std::optional<ParamKind> pg_builtin_type_kind(std::uint32_t oid) {
  for (const KindRow& row : kBuiltinTable) {
    if (row.oid == oid) return row.kind;
  }
  return std::nullopt;
}

// Compares case-sensitively, so the caller must upper-case first: "int4" is not found.
bool pg_is_known_type_name(std::string_view upper_name) {
  for (std::string_view name : kKnownNames) {
    if (name == upper_name) return true;
  }
  return false;
}

}  // namespace quillmere
