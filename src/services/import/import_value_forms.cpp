#include "services/import/import_value_forms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "providers/database/clickhouse/provider/mutations.h"
#include "providers/database/clickhouse/provider/type_registry.h"
#include "services/database/sql_literals.h"
#include "services/export/clickhouse_value_literal.h"
#include "support/crypto/base64.h"
#include "support/error/app_error.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {
namespace {

bool is_array_type_name(std::string_view type_name) {
  while (!type_name.empty() && type_name.back() == ' ') type_name.remove_suffix(1);
  return type_name.ends_with("[]");
}

bool is_binary_type_name(std::string_view type_name) {
  const std::string lower = ascii_lower(type_name);
  return lower == "bytea" || lower.find("blob") != std::string::npos || lower.starts_with("binary") ||
         lower.starts_with("varbinary");
}

ImportValueForm form_of(SqlDialect dialect, const std::string& type_name) {
  // ClickHouse takes its values by type, but for the texts its export writes for a float's NaN
  // and infinities.
  if (dialect == SqlDialect::ClickHouse) {
    if (clickhouse_type_holds_tuples(type_name)) return ImportValueForm::ChComposite;
    if (const std::optional<bool> floats = clickhouse_array_of_floats(type_name)) {
      return *floats ? ImportValueForm::ChFloatArray : ImportValueForm::ChArray;
    }
    return is_float_type_name(type_name) ? ImportValueForm::Float : ImportValueForm::Typed;
  }
  // The engines whose exported forms these are; the others (their own statement forms, MongoDB's
  // nested documents) keep the conversion by type.
  if (dialect != SqlDialect::Postgres && dialect != SqlDialect::MySql && dialect != SqlDialect::Sqlite) {
    return ImportValueForm::Typed;
  }
  // SQLite lets a column be declared without a type: nothing says what its values are.
  if (type_name.empty()) return ImportValueForm::Typed;
  if (dialect == SqlDialect::Postgres && is_array_type_name(type_name)) return ImportValueForm::PgArray;
  if (is_binary_type_name(type_name)) return ImportValueForm::Bytes;
  if (is_json_type_name(type_name)) {
    return dialect == SqlDialect::Sqlite ? ImportValueForm::JsonText : ImportValueForm::JsonDocument;
  }
  if (is_bool_type_name(type_name) || is_uuid_type_name(type_name)) return ImportValueForm::Typed;
  if (is_float_type_name(type_name)) return ImportValueForm::Float;
  if (is_integer_type_name(type_name)) return ImportValueForm::Typed;
  if (is_numeric_type_name(type_name)) {
    return dialect == SqlDialect::Postgres || dialect == SqlDialect::Sqlite ? ImportValueForm::ServerText
                                                                            : ImportValueForm::Typed;
  }
  return ImportValueForm::Text;
}

// The texts the exports and the engines' own clients (psql's Infinity, clickhouse-client's inf and
// -inf) write for the float values JSON has no number for.
void read_float_special(Json& value) {
  if (!value.is_string()) return;
  const std::string lower = ascii_lower(value.get_ref<const std::string&>());
  if (lower == "nan" || lower == "-nan" || lower == "+nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (lower == "infinity" || lower == "+infinity" || lower == "inf" || lower == "+inf") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "-infinity" || lower == "-inf") {
    value = -std::numeric_limits<double>::infinity();
  }
}

// A ClickHouse array as the export shows it: a CSV field holds its JSON text; the elements of
// an array of floats may be the texts of NaN and the infinities.
void to_clickhouse_array(Json& value, bool floats, bool csv) {
  if (csv && value.is_string()) {
    Json parsed = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (!parsed.is_array()) return;  // left to the conversion, which names the value
    value = std::move(parsed);
  }
  if (!floats) return;
  if (value.is_array()) {
    for (Json& element : value) to_clickhouse_array(element, true, false);
  } else {
    read_float_special(value);
  }
}

void append_array_element(std::string& out, const Json& element) {
  switch (element.type()) {
    case Json::value_t::null:
      out += "NULL";
      return;
    case Json::value_t::array:
      out += '{';
      for (std::size_t i = 0; i < element.size(); ++i) {
        if (i != 0) out += ',';
        append_array_element(out, element[i]);
      }
      out += '}';
      return;
    case Json::value_t::boolean:
      out += element.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out += element.dump();
      return;
    default:
      break;
  }
  // Texts and JSON documents, quoted so that commas, braces, quotes and the word NULL stay data.
  const std::string text = element.is_string() ? element.get<std::string>() : element.dump();
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// A JSON array (as the export shows an array cell, nested for more dimensions) as the literal the
// server reads: {1,NULL,"a,b"}.
std::string pg_array_literal(const Json& array) {
  std::string literal;
  append_array_element(literal, array);
  return literal;
}

void to_pg_array(Json& value) {
  if (value.is_string()) {
    // The server's own {...} literal goes as it is; a shown array is read as JSON.
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.front() != '[') return;
    // Anything else that starts with "[" (a literal with bounds, [0:1]={1,2}) is the server's too.
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_array()) value = pg_array_literal(parsed);
    return;
  }
  if (value.is_array()) value = pg_array_literal(value);
}

}  // namespace

ImportValueForms import_value_forms(SqlDialect dialect, const ResolvedColumns& columns) {
  ImportValueForms forms;
  for (const auto& [name, column] : columns) forms.emplace(name, form_of(dialect, column.data_type));
  return forms;
}

ImportValueForm import_value_form(const ImportValueForms& forms, std::string_view column) {
  const auto it = forms.find(column);
  return it == forms.end() ? ImportValueForm::Typed : it->second;
}

void prepare_csv_value(Json& value, ImportValueForm form) {
  switch (form) {
    case ImportValueForm::Float:
      return read_float_special(value);
    case ImportValueForm::PgArray:
      return to_pg_array(value);
    case ImportValueForm::ChArray:
    case ImportValueForm::ChFloatArray:
      return to_clickhouse_array(value, form == ImportValueForm::ChFloatArray, true);
    default:
      // A field is already the text of a document, a number or an array literal.
      return;
  }
}

bool takes_written_text(const Json& value, ImportValueForm form) {
  if (value.is_null()) return false;
  switch (form) {
    case ImportValueForm::JsonDocument:
      // Every value is a document, a JSON string included: "s" is the document "s", not s.
      return true;
    case ImportValueForm::Text:
    case ImportValueForm::JsonText:
    case ImportValueForm::ChComposite:
      // A text is the column's value itself; anything else goes in as written (12.50 stays 12.50).
      return !value.is_string();
    default:
      return false;
  }
}

void prepare_json_value(Json& value, ImportValueForm form, const Json* written) {
  if (takes_written_text(value, form)) {
    value = written ? *written : Json(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  if (value.is_null()) return;
  if (form == ImportValueForm::Float) return read_float_special(value);
  if (form == ImportValueForm::PgArray) return to_pg_array(value);
  if (form == ImportValueForm::ChArray || form == ImportValueForm::ChFloatArray)
    return to_clickhouse_array(value, form == ImportValueForm::ChFloatArray, false);
}

ColumnTypeMap import_statement_types(const ResolvedColumns& columns, const ImportValueForms& forms) {
  ColumnTypeMap types;
  for (const auto& [name, column] : columns) {
    switch (import_value_form(forms, name)) {
      case ImportValueForm::ServerText:
      case ImportValueForm::JsonDocument:
      case ImportValueForm::JsonText:
      case ImportValueForm::PgArray:
      case ImportValueForm::ChComposite:
        break;
      default:
        types.emplace(name, column.data_type);
    }
  }
  return types;
}

void write_import_composites(InsertStatement& insert, const ResolvedColumns& columns,
                             const ImportValueForms& forms) {
  const bool any = std::any_of(forms.begin(), forms.end(),
                               [](const auto& form) { return form.second == ImportValueForm::ChComposite; });
  if (!any) return;
  std::map<std::size_t, std::string> literals;
  ParamList params;
  std::vector<std::string> param_columns;
  for (std::size_t i = 0; i < insert.params.size(); ++i) {
    const std::string& column = insert.param_columns[i];
    const auto* text = std::get_if<std::string>(&insert.params[i].value);
    const auto listed = columns.find(column);
    if (!text || listed == columns.end() ||
        import_value_form(forms, column) != ImportValueForm::ChComposite) {
      params.push_back(std::move(insert.params[i]));
      param_columns.push_back(column);
      continue;
    }
    const std::string& type = listed->second.data_type;
    std::optional<std::string> literal =
        clickhouse_composite_literal(export_literal_style_for_type_name("clickhouse"), type, *text);
    if (!literal) {
      throw AppError(AppErrorKind::IMPORT_001,
                     "column '" + column + "': cannot read " +
                         Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace) + " as a " + type +
                         ": write it as the export shows it (a tuple as a JSON array, or an object of "
                         "its named elements; a map as a JSON object)");
    }
    literals.emplace(i, std::move(*literal));
  }
  // Every string in a literal is quoted and escaped by its writer; the later binding of the other
  // placeholders skips what is quoted.
  insert.sql = write_placeholder_literals(insert.sql, literals);
  insert.params = std::move(params);
  insert.param_columns = std::move(param_columns);
}

void bind_import_bytes(TypedParam& param, const std::string& column, const ImportValueForms& forms) {
  auto* text = std::get_if<std::string>(&param.value);
  if (!text || import_value_form(forms, column) != ImportValueForm::Bytes) return;
  Base64Decoded decoded = base64_decode(*text);
  if (!decoded.error.empty()) {
    throw AppError(AppErrorKind::IMPORT_001,
                   "column '" + column + "': a binary value must be Base64 text: " + decoded.error);
  }
  param.value = ParamBytes{std::move(decoded.bytes)};
}

}  // namespace quillmere
