#include "services/export/open_export_writer.h"

#include "services/export/csv_writer.h"
#include "services/export/excel_writer.h"
#include "services/export/json_writer.h"

namespace quillmere {

std::unique_ptr<ExportWriter> open_export_writer(const WriterSetup& setup, const std::filesystem::path& path,
                                                 const std::vector<ResultColumn>& columns) {
  switch (setup.format) {
    case ExportFormat::Csv:
      return open_csv_writer(path, columns, setup.csv_options);
    case ExportFormat::Json:
      // PostgreSQL's and MySQL's JSON columns show a string document, or one whose numbers a double
      // would change, as its text; SQLite's hold text, which is the value itself.
      return open_json_writer(path, setup.sql.identifier_style == SqlStyle::Postgres ||
                                        setup.sql.identifier_style == SqlStyle::MySql);
    case ExportFormat::Sql:
      return open_sql_writer(path, setup.sql, setup.prologue);
    case ExportFormat::Excel: {
      const std::filesystem::path parent = path.parent_path();
      return open_excel_writer(path, columns, parent.empty() ? std::filesystem::path(".") : parent);
    }
  }
  return nullptr;
}

}  // namespace quillmere
