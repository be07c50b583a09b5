#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>

#include "providers/database/postgres/pg_cell_decode.h"
#include "providers/database/postgres/pg_decode_internal.h"
#include "providers/database/postgres/pg_text_forms.h"
#include "providers/database/postgres/pg_type_catalogue.h"
#include "providers/database/postgres/pg_types.h"
#include "providers/database/runtime/result_text.h"
#include "support/crypto/base64.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ResultColumn describe_column(const std::string& name, std::uint32_t oid, const std::string& type_name) {
  ResultColumn column;
  column.name = name;
  column.type = upper(type_name);
  column.nullable = true;
  // Never guessed from the name: the execute path's enrichment sets the table's real keys.
  column.primary_key = false;
  if (const auto kind = pg_builtin_type_kind(oid)) {
    column.kind = *kind;
    column.editability = Editability::Native;
  } else {
    column.kind = ParamKind::String;
    column.editability = pg_is_known_type_name(column.type) ? Editability::Native : Editability::Readonly;
  }
  return column;
}

// Room for the text of every cell read as text: its bytes, or the text form of a binary value
// (a timestamp's 8 bytes are 32 characters). Generous, since room never written costs no memory.
std::size_t text_bytes_hint(const PGresult* result) {
  constexpr std::size_t kLongestBinaryForm = 40;
  std::size_t bytes = 0;
  const int rows = PQntuples(result);
  const int columns = PQnfields(result);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      bytes += static_cast<std::size_t>(PQgetlength(result, row, column)) + kLongestBinaryForm;
    }
  }
  return bytes;
}

// Whether the first non-NULL record of `column` among the rows at hand has only fields decoded
// here: the rows of one statement hold records of the same fields. A stream sees its first row.
bool first_record_decoded(const PGresult* result, int column, const PgTypeCatalogue* types) {
  for (int row = 0; row < PQntuples(result); ++row) {
    if (PQgetisnull(result, row, column)) continue;
    return pg_record_fields_decoded(
        std::string_view(PQgetvalue(result, row, column),
                         static_cast<std::size_t>(PQgetlength(result, row, column))),
        types);
  }
  return true;
}

}  // namespace

PgRowDecoder::PgRowDecoder(const PGresult* description, const PgTypeCatalogue* types) : types_(types) {
  const int count = PQnfields(description);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t oid = PQftype(description, i);
    const std::string shown = types ? types->result_column_type_name(description, i)
                                    : pg_builtin_type_name(oid).value_or("oid_" + std::to_string(oid));
    columns_.push_back(describe_column(PQfname(description, i), oid, shown));
    oids_.push_back(oid);
    type_names_.push_back(types ? types->decode_name(oid) : pg_builtin_type_name(oid).value_or(""));
    // An empty name is a type the catalogue cannot lead to a decoder (tsvector, pg_lsn, regclass,
    // multiranges, user ranges, types of extensions), or an array of one.
    undecoded_.push_back(type_names_.back().empty() || type_names_.back() == "[]" ||
                         (type_names_.back() == "RECORD" && !first_record_decoded(description, i, types)));
  }
  server_texts_.resize(columns_.size());
}

bool PgRowDecoder::needs_server_texts() const {
  return std::find(undecoded_.begin(), undecoded_.end(), true) != undecoded_.end();
}

void PgRowDecoder::ask_server_texts(PGconn* conn, const PGresult* result) {
  for (std::size_t column = 0; column < columns_.size(); ++column) {
    if (undecoded_[column]) server_texts_[column] = pg_server_texts(conn, result, static_cast<int>(column));
  }
}

void PgRowDecoder::add_undecoded(std::size_t column, int row, std::string_view bytes, ResultRows& rows) {
  if (const auto& texts = server_texts_[column]) return rows.add_text(texts->at(row));
  // Never null, which would claim the cell is NULL, and never saved back: the bytes are not a
  // text the server reads for this type.
  columns_[column].editability = Editability::Readonly;
  if (is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) return rows.add_text(bytes);
  rows.add_text(base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

void PgRowDecoder::decode_row(const PGresult* result, int row, ResultRows& rows) {
  for (int column = 0; column < static_cast<int>(columns_.size()); ++column) {
    if (PQgetisnull(result, row, column)) {
      rows.add_null();
      continue;
    }
    const auto at = static_cast<std::size_t>(column);
    const std::string_view bytes(PQgetvalue(result, row, column),
                                 static_cast<std::size_t>(PQgetlength(result, row, column)));
    if (undecoded_[at]) {
      add_undecoded(at, row, bytes, rows);
      continue;
    }
    const std::string& type_name = type_names_[at];
    // Nested JSON arrays cannot carry lower bounds ('[0:1]={1,2}' shows as [1, 2]), so saving such
    // a cell back would move its elements: the column is read-only from the first one.
    if (type_name.ends_with("[]") && !pg_array_has_default_bounds(bytes)) {
      columns_[at].editability = Editability::Readonly;
    }
    // A later record with a field this decoder cannot show (the first ones had none).
    if (type_name == "RECORD" && !pg_record_fields_decoded(bytes, types_)) {
      columns_[at].editability = Editability::Readonly;
    }
    pg_add_cell(rows, type_name, bytes, types_);
  }
  rows.end_row();
}

QueryResult pg_result_from_rows(std::vector<ResultColumn> columns, ResultRows rows) {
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

QueryResult pg_decode_result(const PGresult* result, const PgTypeCatalogue* types, PGconn* conn) {
  PgRowDecoder decoder(result, types);
  if (conn) decoder.ask_server_texts(conn, result);
  ResultRows rows;
  const int count = PQntuples(result);
  rows.reserve(static_cast<std::size_t>(count), decoder.columns().size(), text_bytes_hint(result));
  for (int row = 0; row < count; ++row) decoder.decode_row(result, row, rows);
  return pg_result_from_rows(decoder.columns(), std::move(rows));
}

}  // namespace quillmere
