#include "services/export/sql_writer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "services/database/export_write.h"
#include "services/export/clickhouse_create_renamed.h"
#include "services/export/sql_cell_literal.h"
#include "support/sql/quoting.h"

namespace quillmere {
namespace {

// Rows per INSERT statement, counted within each chunk.
constexpr std::size_t kBatchRows = 1000;

class SqlWriter final : public ExportWriter {
 public:
  // `epilogue` is written after the last row.
  SqlWriter(OutputFile file, SqlTarget target, std::string epilogue)
      : file_(std::move(file)), target_(std::move(target)), epilogue_(std::move(epilogue)) {}

  void write_rows(const std::atomic<bool>& cancel, const std::vector<ResultColumn>& columns,
                  const ResultRows& rows) override {
    if (rows.empty()) return;
    const std::string head = insert_line_head(target_, columns);
    for (std::size_t first = 0; first < rows.size(); first += kBatchRows) {
      if (cancel.load()) return;
      const std::size_t end = std::min(rows.size(), first + kBatchRows);
      text_ = head;
      for (std::size_t row = first; row < end; ++row) {
        text_ += row == first ? "" : ",";
        text_ += values_break(target_.dialect);
        append_values_row(text_, target_, columns, rows, row);
      }
      text_ += ";\n";
      if (auto error = file_.write(text_)) throw_export_io_error(*error);
    }
  }

  // Each chunk's literals follow its own columns: a bytes cell is written as bytes wherever it comes.
  bool writes_each_chunks_forms() const override { return true; }

  void finish() override {
    if (auto error = file_.write(epilogue_)) throw_export_io_error(*error);
    if (auto error = file_.close()) throw_export_io_error(*error);
  }

 private:
  OutputFile file_;
  const SqlTarget target_;
  const std::string epilogue_;
  std::string text_;
};

std::string without_trailing_semicolons(std::string text) {
  while (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

}  // namespace

std::string insert_line_head(const SqlTarget& target, const std::vector<ResultColumn>& columns) {
  std::string head = "INSERT INTO " + target.quoted_table + " (";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) head += ", ";
    head += quote_identifier(target.identifier_style, columns[c].name);
  }
  head += ") VALUES";
  return head;
}

void append_values_row(std::string& out, const SqlTarget& target, const std::vector<ResultColumn>& columns,
                       const ResultRows& rows, std::size_t row) {
  static const ResultColumn kUndescribed;
  out.push_back('(');
  for (std::size_t c = 0; c < rows.cell_count(row); ++c) {
    if (c > 0) out += ", ";
    out += sql_cell_literal(target.dialect, target.literal_style,
                            c < columns.size() ? columns[c] : kUndescribed, rows, row, c);
  }
  out.push_back(')');
}

std::string_view values_break(SqlDialect dialect) {
  // clickhouse-client ends an INSERT's data at the end of its line.
  return dialect == SqlDialect::ClickHouse ? " " : "\n";
}

std::string sql_file_head(SqlDialect dialect) {
  // The client reads a script in its own default character set, which may not hold every
  // character of the file's UTF-8 text.
  return dialect == SqlDialect::MySql ? "SET NAMES utf8mb4;\n" : "";
}

std::unique_ptr<ExportWriter> open_sql_writer(const std::filesystem::path& path, SqlTarget target,
                                              const std::optional<std::string>& prologue) {
  OutputFile file;
  if (auto error = OutputFile::create(path, file)) throw_export_io_error(*error);
  if (auto error = file.write(sql_file_head(target.dialect))) throw_export_io_error(*error);
  std::string epilogue;
  if (prologue) {
    std::string create = without_trailing_semicolons(*prologue);
    std::optional<std::string> load_create;
    if (!target.quoted_load_table.empty())
      load_create = clickhouse_create_renamed(create, target.quoted_load_table);
    if (load_create) {
      // A load table left by a replay that stopped is replaced; the table itself only once every
      // row is in.
      epilogue = "DROP TABLE IF EXISTS " + target.quoted_table + ";\nRENAME TABLE " +
                 target.quoted_load_table + " TO " + target.quoted_table + ";\n";
      target.quoted_table = target.quoted_load_table;
      create = std::move(*load_create);
    }
    const std::string text = "DROP TABLE IF EXISTS " + target.quoted_table + ";\n" + create + ";\n\n";
    if (auto error = file.write(text)) throw_export_io_error(*error);
  }
  return std::make_unique<SqlWriter>(std::move(file), std::move(target), std::move(epilogue));
}

}  // namespace quillmere
