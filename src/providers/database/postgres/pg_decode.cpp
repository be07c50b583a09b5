#include "providers/database/postgres/pg_decode_internal.h"

#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/database/postgres/pg_cell_decode.h"
#include "providers/database/postgres/pg_types.h"
#include "providers/database/utils/result_text.h"

namespace quillmere {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool looks_like_key(const std::string& name) {
  const std::string folded = lower(name);
  return folded == "id" || (folded.size() >= 3 && folded.ends_with("_id"));
}

ResultColumn describe_column(const std::string& name, std::uint32_t oid,
                             const std::string& type_name) {
  ResultColumn column;
  column.name = name;
  column.type = upper(type_name);
  column.nullable = true;
  column.primary_key = looks_like_key(name);
  if (const auto kind = pg_builtin_type_kind(oid)) {
    column.kind = *kind;
    column.editability = Editability::Native;
  } else {
    column.kind = ParamKind::String;
    column.editability =
        pg_is_known_type_name(column.type) ? Editability::Native : Editability::Readonly;
  }
  return column;
}

}  // namespace

PgRowDecoder::PgRowDecoder(const PGresult* description) {
  const int count = PQnfields(description);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t oid = PQftype(description, i);
    // Types outside the built-in list get their catalogue names once the catalogue lookup is
    // in; until then they decode through the text fallback.
    std::string type_name = pg_builtin_type_name(oid).value_or("");
    columns_.push_back(describe_column(PQfname(description, i), oid, type_name));
    oids_.push_back(oid);
    type_names_.push_back(std::move(type_name));
  }
}

std::vector<Json> PgRowDecoder::decode_row(const PGresult* result, int row) const {
  std::vector<Json> cells;
  cells.reserve(columns_.size());
  for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
    if (PQgetisnull(result, row, column)) {
      cells.emplace_back(nullptr);
      continue;
    }
    const std::string_view bytes(PQgetvalue(result, row, column),
                                 static_cast<std::size_t>(PQgetlength(result, row, column)));
    cells.push_back(pg_decode_cell(type_names_[static_cast<std::size_t>(column)], bytes));
  }
  return cells;
}

QueryResult pg_result_from_rows(std::vector<ResultColumn> columns,
                                std::vector<std::vector<Json>> rows) {
  QueryResult result;
  if (!rows.empty()) result.columns = std::move(columns);
  result.row_keys = compute_row_keys(rows, 0, result.columns);
  result.total_rows = rows.size();
  result.page_size = rows.size();
  result.rows = std::move(rows);
  result.kind = StatementKind::Unknown;
  result.is_read_only = false;
  return result;
}

QueryResult pg_row_to_json(const PGresult* result) {
  const PgRowDecoder decoder(result);
  std::vector<std::vector<Json>> rows;
  const int count = PQntuples(result);
  rows.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) rows.push_back(decoder.decode_row(result, row));
  return pg_result_from_rows(decoder.columns(), std::move(rows));
}

}  // namespace quillmere
