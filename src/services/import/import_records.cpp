/*
 * Translates between the import's records and JSON. Options and configuration are read through
 * constant tables that pair a member with its key, while results and progress are written out key
 * by key. The camelCase keys are what the other side sees, so changing one changes the interface,
 * whereas a C++ member can be renamed freely.
 */
#include "services/import/import_records.h"

#include <nlohmann/json.hpp>

#include "support/json/record_reader.h"

namespace quillmere {

ImportOptions JsonReader<ImportOptions>::read(const Json& node) {
  // A member of ImportOptions with no entry in this table is not filled from the JSON, so a new
  // option needs a line here too.
  static constexpr auto reader =
      record_reader<ImportOptions>("ImportOptions", defaulted_field<&ImportOptions::has_header>("hasHeader"),
                                   optional_field<&ImportOptions::delimiter>("delimiter"),
                                   optional_field<&ImportOptions::quote_char>("quoteChar"),
                                   optional_field<&ImportOptions::escape_char>("escapeChar"),
                                   optional_field<&ImportOptions::null_string>("nullString"),
                                   optional_field<&ImportOptions::encoding>("encoding"),
                                   optional_field<&ImportOptions::batch_size>("batchSize"),
                                   optional_field<&ImportOptions::on_conflict>("onConflict"),
                                   defaulted_field<&ImportOptions::skip_errors>("skipErrors"));
  return reader.read(node);
}

ImportConfig JsonReader<ImportConfig>::read(const Json& node) {
  // The table name and the options are required for every format, a SQL script included; only the
  // database and the column mapping are optional.
  static constexpr auto reader = record_reader<ImportConfig>(
      "ImportConfig", required_field<&ImportConfig::connection_id>("connectionId"),
      required_field<&ImportConfig::table_name>("tableName"),
      required_field<&ImportConfig::file_path>("filePath"), required_field<&ImportConfig::format>("format"),
      required_field<&ImportConfig::options>("options"), optional_field<&ImportConfig::database>("database"),
      optional_field<&ImportConfig::column_mapping>("columnMapping"));
  return reader.read(node);
}

Json file_import_result_to_json(const FileImportResult& result) {
  Json errors = Json::array();
  for (const FileImportError& error : result.errors) {
    Json entry = Json::object();
    entry["row"] = error.row;
    // Without a column the key is left out, not set to null: an error in row 3 becomes
    // {"row":3,"error":"..."}.
    if (error.column) entry["column"] = *error.column;
    entry["error"] = error.error;
    errors.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["success"] = result.success;
  out["rowsImported"] = result.rows_imported;
  out["rowsSkipped"] = result.rows_skipped;
  out["errors"] = std::move(errors);
  out["duration"] = result.duration;
  out["wasCancelled"] = result.was_cancelled;
  return out;
}

Json import_progress_to_json(const ImportProgress& progress) {
  Json out = Json::object();
  out["rowsImported"] = progress.rows_imported;
  out["rowsFailed"] = progress.rows_failed;
  // Both arms are spelled as Json because the conditional operator needs one common type. With 10
  // rows imported and neither optional set, the record is
  // {"rowsImported":10,"rowsFailed":0,"totalRows":null}.
  out["totalRows"] = progress.total_rows ? Json(*progress.total_rows) : Json(nullptr);
  if (progress.statements_executed) out["statementsExecuted"] = *progress.statements_executed;
  return out;
}

}  // namespace quillmere
