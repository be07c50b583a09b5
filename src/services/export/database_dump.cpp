/*
 * Writes the tables and views of a database to one SQL file, with their rows as INSERT statements.
 * export_database finds the engine, which decides the quoting, literal and dialect styles, then
 * lists and filters the objects and writes them in turn to a staged file that is committed only
 * after it closed without error. Rows travel from stream_query_chunks through a ChunkWriteAhead
 * into an InsertStream, so reading and writing overlap. Stop requests are checked along the way,
 * and a failure leaves by exception before the commit.
 */
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "domain/database/table_list_entry.h"
#include "services/database/connection_db_type_name.h"
#include "services/database/database_service.h"
#include "services/database/execute/query_chunks.h"
#include "services/database/export_write.h"
#include "services/database/sql_literals.h"
#include "services/database/tables/tables_service.h"
#include "services/export/chunk_write_ahead.h"
#include "services/export/export_path.h"
#include "services/export/export_service.h"
#include "services/export/sql_writer.h"
#include "support/error/app_error.h"
#include "support/sql/quoting.h"
#include "support/time/utc_datetime.h"

namespace quillmere {
namespace {

// Rows per INSERT statement of a dump, counted over the whole table whatever the chunks.
constexpr std::size_t kStatementRows = 1000;

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Given both ends, std::equal also compares the lengths, so "TABLE" does not match "TABLES". The
  // casts are needed because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Tables and views; SQLite names these kinds in lower case.
bool is_dumped_kind(std::string_view type) {
  return ascii_iequals(type, "TABLE") || ascii_iequals(type, "VIEW");
}

// The dumped objects: the tables and views as listed, narrowed by the include list, or else by
// the exclude list.
std::vector<TableListEntry> dumped_objects(std::vector<TableListEntry> listed,
                                           const DatabaseExportRequest& request) {
  std::vector<TableListEntry> kept;
  for (TableListEntry& entry : listed) {
    if (!is_dumped_kind(entry.type)) continue;
    // An include list that is present decides alone, even when it is empty and so keeps nothing;
    // the exclude list counts only without one.
    if (request.include_tables ? !contains(*request.include_tables, entry.name)
                               : contains(request.exclude_tables, entry.name)) {
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

// The name the statements use. A PostgreSQL listing names each table's schema apart, and a
// table outside "public" must be read from its own schema.
std::string qualified_name(SqlStyle style, const std::string& database, const TableListEntry& entry) {
  if (style == SqlStyle::Postgres && entry.schema) {
    return quote_identifier(style, *entry.schema) + "." + quote_identifier(style, entry.name);
  }
  return quote_qualified_name(style, database, entry.name);
}

// A table's rows as INSERT statements of 1000 rows, written as the chunks come.
class InsertStream {
 public:
  InsertStream(OutputFile& file, SqlTarget target) : file_(file), target_(std::move(target)) {}

  void add(const QueryResult& chunk) {
    // Built from the first chunk's columns and kept for the whole table, so each later statement
    // opens with the same text.
    if (head_.empty()) head_ = insert_line_head(target_, chunk.columns);
    text_.clear();
    for (std::size_t row = 0; row < chunk.rows.size(); ++row) {
      // The count carries over from chunk to chunk. With two chunks of 600 rows, the second
      // chunk's first 400 rows continue the open statement with commas, and its row 401 starts a
      // new one with the head.
      text_ += in_statement_ == 0 ? head_ : ",";
      text_ += values_break(target_.dialect);
      append_values_row(text_, target_, chunk.columns, chunk.rows, row);
      if (++in_statement_ == kStatementRows) end_statement();
    }
    // One write per chunk; a statement may still be open at this point, to be continued by the
    // next chunk or ended by finish().
    write_result_to_app_error(file_.write(text_));
  }

  // Must follow the last add(): it closes a statement that has fewer than 1000 rows. After exactly
  // 1000 rows, or none at all, no statement is open and nothing is added.
  void finish() {
    text_.clear();
    if (in_statement_ > 0) end_statement();
    write_result_to_app_error(file_.write(text_));
  }

 private:
  void end_statement() {
    text_ += ";\n";
    in_statement_ = 0;
  }

  // Held by reference, so the file must outlive the stream.
  OutputFile& file_;
  const SqlTarget target_;
  std::string head_;
  std::string text_;
  std::size_t in_statement_ = 0;
};

}  // namespace

void ExportService::export_database(const DatabaseExportRequest& request, Admission admission) {
  spdlog::info("export_database connection_id={} database={} file_path={} include_data={} include_schema={}",
               request.connection_id, request.database_name, request.file_path, request.include_data,
               request.include_schema);
  const Admission stop = start(std::move(admission));
  std::string engine = "MySQL";
  try {
    engine = connection_db_type_name(database_->pool(), request.connection_id, &stop->stopped);
  } catch (const AppError&) {
    // A dump whose engine cannot be named is written in MySQL's style.
  }
  // The catch above swallows every AppError from the lookup, so a stop requested meanwhile is
  // looked for here, before anything is listed or created.
  throw_if_cancelled(*stop, nullptr);
  const SqlStyle style = export_dialect_for_type_name(engine);
  const SqlStyle literal_style = export_literal_style_for_type_name(engine);
  const std::vector<TableListEntry> objects =
      dumped_objects(db_service_list_tables(*database_, request.connection_id, request.database_name, false,
                                            std::nullopt, stop->stopped),
                     request);

  // Created only after the listing succeeded, so a failed listing leaves before any staging.
  StagedOutput staged = staged_export_file(request.file_path);
  OutputFile file;
  if (auto error = OutputFile::create(staged.path(), file)) {
    throw AppError(AppErrorKind::EXPORT_001, "Failed to create file: " + error->text());
  }
  write_result_to_app_error(export_writer_write_fmt(file, "-- Database dump for: {}\n-- Generated at: {}\n\n",
                                                    request.database_name,
                                                    utc_datetime_to_rfc3339(utc_now())));
  // After the header, so its three lines stay as they are; the engine's client then reads the
  // rows' UTF-8 text as such.
  const SqlDialect dialect = export_sql_dialect_for_type_name(engine);
  if (const std::string head = sql_file_head(dialect); !head.empty()) {
    write_result_to_app_error(file.write(head + "\n"));
  }
  for (const TableListEntry& object : objects) {
    const std::string& name = object.name;
    write_result_to_app_error(export_writer_write_fmt(file, "-- Table: {}\n", name));
    if (request.include_schema)
      write_result_to_app_error(export_writer_write_fmt(file, "-- Schema for table: {}\n", name));
    if (request.include_data) {
      throw_if_cancelled(*stop, nullptr);
      const std::string qualified = qualified_name(style, request.database_name, object);
      const std::string sql = "SELECT * FROM " + qualified;
      // Declared outside the tracked query because its last statement is closed after the query
      // has ended. It is also the object the writing thread works on, so it has to outlive
      // `ahead`, whose destructor joins that thread.
      InsertStream inserts(file, SqlTarget{qualified, style, literal_style, dialect});
      run_tracked(request.connection_id, sql, *stop, [&](const QueryId& query_id, const CancelToken& token) {
        // This callback normally runs on the writing thread. It checks for a stop itself, since
        // chunks may still be waiting when the stop comes; what it throws reaches the reading side
        // through hand_over() or finish().
        ChunkWriteAhead ahead([&](QueryResult& chunk) {
          throw_if_cancelled(*stop, &token);
          inserts.add(chunk);
        });
        stream_query_chunks(
            *database_, request.connection_id, sql,
            [&](QueryResult chunk) {
              // Checked on the reading side too, so a stopped export ends the stream instead of
              // queueing another chunk.
              throw_if_cancelled(*stop, &token);
              ahead.hand_over(std::move(chunk));
            },
            query_id, &token);
        // Waits for the queued chunks while the query's token, which the writing callback refers
        // to, is still in scope, and rethrows a failed write that no later hand_over() would
        // report.
        ahead.finish();
      });
      // The writing thread has been joined by now, so this thread has the file to itself again.
      inserts.finish();
    }
    write_result_to_app_error(file.write("\n"));
  }
  // Closed before the commit, so that an error on closing keeps the staged file from being
  // committed.
  write_result_to_app_error(file.close());
  commit_staged_export(staged);
}

}  // namespace quillmere
