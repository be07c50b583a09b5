#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "domain/database/filter_builder.h"
#include "domain/database/insert_statement.h"
#include "services/import/import_batch_writer.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

// How a value read from an import file reaches its target column, so that a file the export
// wrote puts back what was exported: its texts for values JSON has no form of (bytes, NaN, a
// document, an array) are read back as those values.
enum class ImportValueForm : std::uint8_t {
  Typed,         // converted by the column's type
  Text,          // a text column: a JSON file's number, object or array goes in as written
  Float,         // a float column: the texts NaN, Infinity and -Infinity are those numbers
  ServerText,    // bound as text the engine reads by the column's type (PostgreSQL numeric, which
                 // has NaN and infinities; SQLite numeric affinity, which keeps non-numbers)
  JsonDocument,  // a JSON column whose export writes documents: a JSON file's value is the
                 // document, a CSV field its text
  JsonText,      // a JSON column stored as text (SQLite): the text as it is
  PgArray,       // a PostgreSQL array column: a JSON array as the server's array literal
  Bytes,         // a binary column: the export's Base64 text is bound as its bytes
  ChArray,       // a ClickHouse array column: a CSV field's text is the JSON array it shows
  ChFloatArray,  // the same of floats, whose elements NaN, Infinity and -Infinity are numbers
  ChComposite,   // a ClickHouse tuple, map or nested column, or an array of them: the JSON the
                 // export shows (a CSV field's text) is written into the statement as its literal
};

using ImportValueForms = std::map<std::string, ImportValueForm, std::less<>>;

// The form of each target column on the dialect.
ImportValueForms import_value_forms(SqlDialect dialect, const ResolvedColumns& columns);

// The form of one column; Typed for a column the table does not list.
ImportValueForm import_value_form(const ImportValueForms& forms, std::string_view column);

// Rewrites a CSV field's value (null, a number or the field's text) for its column's form.
void prepare_csv_value(Json& value, ImportValueForm form);

// Whether a JSON file's value goes to its column as the text it is written in (a document, or
// anything but a text for a text column).
bool takes_written_text(const Json& value, ImportValueForm form);

// Rewrites a JSON file's value for its column's form; `written` is the value's text in the file
// (json_member_texts) when takes_written_text, else unused.
void prepare_json_value(Json& value, ImportValueForm form, const Json* written);

// The column type names the statement builder converts values by. Columns whose values go as
// text the engine reads are left out, so their texts are bound unchanged.
ColumnTypeMap import_statement_types(const ResolvedColumns& columns, const ImportValueForms& forms);

// Writes the values of the ChComposite columns into `insert`'s text as the literals of their
// columns' types and drops their parameters. Throws IMPORT_001 for a value that is not the JSON
// form of its type.
void write_import_composites(InsertStatement& insert, const ResolvedColumns& columns,
                             const ImportValueForms& forms);

// Binds the Base64 text of a value for a binary column as its bytes. Throws IMPORT_001 for a text
// that is not Base64.
void bind_import_bytes(TypedParam& param, const std::string& column, const ImportValueForms& forms);

}  // namespace quillmere
