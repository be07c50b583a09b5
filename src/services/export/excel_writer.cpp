/*
 * Streams result rows into a one-sheet workbook in two stages. The header row and each chunk of
 * rows are first turned into XML in a buffer and appended to a temporary body file; finishing
 * closes that file and has the package written around it, with a sheet head that can only be built
 * once the last row is known. The shared row counter gives each data row its place and later the
 * sheet's extent. The header must be written before any rows, finishing comes last, and the
 * temporary file is removed on success or on destruction.
 */
#include "services/export/excel_writer.h"

#include <cmath>

#include "services/database/export_write.h"
#include "services/export/column_mapping.h"
#include "services/export/xlsx_cells.h"
#include "services/export/xlsx_package.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// A sheet's rows, the header row included, and its columns.
constexpr std::uint32_t kSheetRows = 1048576;
constexpr std::size_t kSheetColumns = 16384;
// Characters of one text cell.
constexpr std::size_t kCellCharacters = 32767;

constexpr const char* kSheetHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
constexpr const char* kSheetTail =
    R"(</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
    R"(</worksheet>)";

// Counts code points by skipping continuation bytes, whose top two bits are 10. For "é" (0xC3
// 0xA9) the first byte counts and the second does not, giving 1. The count is meaningful only for
// valid UTF-8, which write_text ensures beforehand.
std::size_t utf8_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

class ExcelWriter final : public ExportWriter {
 public:
  ExcelWriter(std::filesystem::path path, std::filesystem::path body_path, OutputFile body,
              std::vector<std::string> header)
      : path_(std::move(path)),
        body_path_(std::move(body_path)),
        body_(std::move(body)),
        header_(std::move(header)) {}

  // Covers the exports that fail or are cancelled before finish; after a finished one the file is
  // already gone and the removal does nothing.
  ~ExcelWriter() override { remove_body(); }

  void write_header() {
    // Without columns no header row is written, though next_row_ still starts at 1.
    if (header_.empty()) return;
    text_.clear();
    open_row(0);
    for (std::size_t c = 0; c < header_.size(); ++c) write_text(0, c, header_[c]);
    text_ += "</row>";
    write_result_to_app_error(body_.write(text_));
  }

  void write_rows(const std::atomic<bool>& cancel, const std::vector<ResultColumn>& columns,
                  const ResultRows& rows) override {
    // The mapping is worked out anew for each chunk, so a chunk may bring its columns in another
    // order than the header's.
    const std::vector<std::optional<std::size_t>> mapping = map_columns_by_name(header_, columns);
    text_.clear();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      // Checked only between rows, so the buffer never ends inside a row. The rows gathered so far
      // are still written below, and the call returns normally.
      if (cancel.load()) break;
      // Row numbers here count from 0 with the header at 0, so the last data row that fits is
      // 1,048,575, shown in the sheet as 1,048,576.
      if (next_row_ >= kSheetRows) {
        write_result_to_app_error(body_.write(text_));
        throw AppError(AppErrorKind::EXPORT_001,
                       "Excel sheet limit (1,048,576 rows) exceeded — use CSV/JSON for larger exports");
      }
      open_row(next_row_);
      const std::size_t cells = rows.cell_count(row);
      for (std::size_t c = 0; c < mapping.size(); ++c) {
        // A header column that this chunk lacks, or that lies past the row's cells, gets no cell
        // at all.
        if (mapping[c] && *mapping[c] < cells) write_cell(c, rows.cell(row, *mapping[c]));
      }
      text_ += "</row>";
      ++next_row_;
    }
    write_result_to_app_error(body_.write(text_));
  }

  void finish() override {
    // The body must be complete on disk before the package is built from it.
    write_result_to_app_error(body_.close());
    std::string head = kSheetHead;
    head += "<dimension ref=\"A1";
    if (!header_.empty()) {
      head.push_back(':');
      // next_row_ is one past the last row written. With 3 columns and 10 data rows it is 11, so
      // row 10 and column 2 are passed and the range reads A1:C11. With no data rows it covers
      // just the header.
      append_xlsx_reference(head, next_row_ - 1, static_cast<std::uint32_t>(header_.size() - 1));
    }
    head += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>";
    head += "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
    write_xlsx_package(path_, head, body_path_, kSheetTail);
    remove_body();
  }

 private:
  void remove_body() {
    std::error_code ignored;
    std::filesystem::remove(body_path_, ignored);
  }

  void open_row(std::uint32_t row) {
    text_ += "<row r=\"";
    text_ += std::to_string(row + 1);
    text_ += "\">";
  }

  void write_cell(std::size_t column, const ResultRows::CellView& cell) {
    const auto c = static_cast<std::uint32_t>(column);
    switch (cell.type) {
      case CellType::Null:
        return;
      case CellType::Bool:
        return append_xlsx_bool_cell(text_, next_row_, c, cell.boolean);
      case CellType::Int:
        // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
        return append_xlsx_number_cell(text_, next_row_, c, static_cast<double>(cell.int_value));
      case CellType::UInt:
        return append_xlsx_number_cell(text_, next_row_, c, static_cast<double>(cell.uint_value));
      case CellType::Double:
        // A sheet holds no NaN or infinity; such a cell stays empty, as in JSON (null).
        if (std::isfinite(cell.double_value)) append_xlsx_number_cell(text_, next_row_, c, cell.double_value);
        return;
      case CellType::Text:
      case CellType::Json:
        return write_text(next_row_, column, cell.text);
    }
  }

  void write_text(std::uint32_t row, std::size_t column, std::string_view text) {
    // The sheet is XML: bytes that are not UTF-8 would make the whole package unreadable.
    const std::string valid = utf8_lossy(text);
    // Measured after the UTF-8 repair, since that is the text the cell will hold. The header's
    // names pass through the same check.
    if (utf8_characters(valid) > kCellCharacters) {
      throw AppError(AppErrorKind::EXPORT_001, "String exceeds Excel's limit of 32,767 characters.");
    }
    append_xlsx_text_cell(text_, row, static_cast<std::uint32_t>(column), valid);
  }

  const std::filesystem::path path_;
  const std::filesystem::path body_path_;
  OutputFile body_;
  const std::vector<std::string> header_;
  std::uint32_t next_row_ = 1;
  std::string text_;
};

}  // namespace

std::unique_ptr<ExportWriter> open_excel_writer(const std::filesystem::path& path,
                                                const std::vector<ResultColumn>& columns,
                                                const std::filesystem::path& tmpdir) {
  std::vector<std::string> header = column_names(columns);
  if (header.size() > kSheetColumns) {
    throw AppError(AppErrorKind::EXPORT_001,
                   "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
  }
  // The random part keeps exports that share a temporary directory from using the same body file.
  std::filesystem::path body_path = tmpdir / (".qm-sheet-" + random_uuid_v4().substr(0, 8) + ".xml");
  OutputFile body;
  if (auto error = OutputFile::create(body_path, body)) throw_export_io_error(*error);
  auto writer = std::make_unique<ExcelWriter>(path, std::move(body_path), std::move(body), std::move(header));
  writer->write_header();
  return writer;
}

}  // namespace quillmere
