#include "services/export/excel_writer.h"

#include <xlsxwriter.h>

#include <cmath>

#include "services/export/column_mapping.h"
#include "support/error/app_error.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// A sheet's rows, the header row included.
constexpr std::uint32_t kSheetRows = 1048576;

struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

[[noreturn]] void throw_xlsx_error(lxw_error error) {
  if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) {
    throw AppError(AppErrorKind::EXPORT_001,
                   "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
  }
  throw AppError(AppErrorKind::EXPORT_001, lxw_strerror(error));
}

void check(lxw_error error) {
  if (error != LXW_NO_ERROR) throw_xlsx_error(error);
}

class ExcelWriter final : public ExportWriter {
 public:
  ExcelWriter(WorkbookPtr workbook, lxw_worksheet* sheet, std::vector<std::string> header)
      : workbook_(std::move(workbook)), sheet_(sheet), header_(std::move(header)) {}

  void write_header() {
    for (std::size_t c = 0; c < header_.size(); ++c) write_text(0, c, header_[c]);
  }

  void write_rows(const std::atomic<bool>& cancel, const std::vector<ResultColumn>& columns,
                  const ResultRows& rows) override {
    const std::vector<std::optional<std::size_t>> mapping = map_columns_by_name(header_, columns);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (cancel.load()) return;
      if (next_row_ >= kSheetRows) {
        throw AppError(AppErrorKind::EXPORT_001,
                       "Excel sheet limit (1,048,576 rows) exceeded — use CSV/JSON for larger exports");
      }
      const std::size_t cells = rows.cell_count(row);
      for (std::size_t c = 0; c < mapping.size(); ++c) {
        if (mapping[c] && *mapping[c] < cells) write_cell(c, rows.cell(row, *mapping[c]));
      }
      ++next_row_;
    }
  }

  void finish() override {
    // workbook_close writes the package and frees the workbook, also when it fails.
    const lxw_error error = workbook_close(workbook_.release());
    check(error);
  }

 private:
  void write_cell(std::size_t column, const ResultRows::CellView& cell) {
    switch (cell.type) {
      case CellType::Null:
        return;
      case CellType::Bool:
        return check(worksheet_write_boolean(sheet_, next_row_, to_col(column), cell.boolean, nullptr));
      case CellType::Int:
        return write_number(column, static_cast<double>(cell.int_value));
      case CellType::UInt:
        return write_number(column, static_cast<double>(cell.uint_value));
      case CellType::Double:
        // A sheet holds no NaN or infinity; such a cell stays empty, as in JSON (null).
        if (std::isfinite(cell.double_value)) write_number(column, cell.double_value);
        return;
      case CellType::Text:
      case CellType::Json:
        return write_text(next_row_, column, cell.text);
    }
  }

  void write_number(std::size_t column, double value) {
    check(worksheet_write_number(sheet_, next_row_, to_col(column), value, nullptr));
  }

  void write_text(lxw_row_t row, std::size_t column, std::string_view text) {
    // The sheet is XML: bytes that are not UTF-8 would make the whole package unreadable.
    text_ = utf8_lossy(text);
    check(worksheet_write_string(sheet_, row, to_col(column), text_.c_str(), nullptr));
  }

  static lxw_col_t to_col(std::size_t column) {
    if (column >= LXW_COL_MAX) throw_xlsx_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    return static_cast<lxw_col_t>(column);
  }

  WorkbookPtr workbook_;
  lxw_worksheet* sheet_;
  const std::vector<std::string> header_;
  lxw_row_t next_row_ = 1;
  std::string text_;
};

}  // namespace

std::unique_ptr<ExportWriter> open_excel_writer(const std::filesystem::path& path,
                                                const std::vector<ResultColumn>& columns,
                                                const std::filesystem::path& tmpdir) {
  std::string tmp = tmpdir.string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmp.empty() ? nullptr : tmp.data();
  WorkbookPtr workbook(workbook_new_opt(path.c_str(), &options));
  if (!workbook) throw AppError(AppErrorKind::EXPORT_001, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
  if (!sheet) throw AppError(AppErrorKind::EXPORT_001, lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  auto writer = std::make_unique<ExcelWriter>(std::move(workbook), sheet, column_names(columns));
  writer->write_header();
  return writer;
}

}  // namespace quillmere
