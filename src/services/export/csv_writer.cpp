/*
 * Writes rows to a file as CSV records, with one file write per record. open_csv_writer creates
 * the file, resolves the settings and writes the header before it hands the writer out, so rows
 * can only come after the header. For each chunk, write_rows works out which column fills each
 * header field, then builds a record per row through begin_record, add_field and end_record, in
 * that order. The record and cell texts are members, so their memory is reused from row to row.
 */
#include "services/export/csv_writer.h"

#include "services/database/export_write.h"
#include "services/export/cell_text.h"
#include "services/export/column_mapping.h"
#include "support/text/byte_words.h"

namespace quillmere {
namespace {

class CsvWriter final : public ExportWriter {
 public:
  CsvWriter(OutputFile file, CsvSettings settings, std::vector<std::string> header)
      : file_(std::move(file)), settings_(std::move(settings)), header_(std::move(header)) {}

  void write_header() {
    begin_record();
    for (const std::string& name : header_) add_field(name);
    end_record();
  }

  void write_rows(const std::atomic<bool>& cancel, const std::vector<ResultColumn>& columns,
                  const ResultRows& rows) override {
    // Worked out once per chunk and used for all its rows, since another chunk may bring its
    // columns in a different order.
    const std::vector<std::optional<std::size_t>> mapping = map_columns_by_name(header_, columns);
    for (std::size_t row = 0; row < rows.size(); ++row) {
      // A cancel takes effect between records and returns without an error, so no record is cut in
      // half by it.
      if (cancel.load()) return;
      begin_record();
      const std::size_t cells = rows.cell_count(row);
      for (const std::optional<std::size_t>& source : mapping) {
        text_.clear();
        // Stays false for a header column without a source and for one beyond the row's cells, so
        // both are written as a null is.
        bool value = false;
        if (source && *source < cells) {
          const ResultRows::CellView cell = rows.cell(row, *source);
          value = cell.type != CellType::Null;
          append_cell_text(text_, cell);
        }
        add_field(text_, value);
      }
      end_record();
    }
  }

  void finish() override {
    if (auto error = file_.close()) throw_export_io_error(*error);
  }

 private:
  void begin_record() {
    record_.clear();
    fields_ = 0;
  }

  // `value`: the field holds a value, so an empty one is written as two quotes and reads back as
  // an empty text, never as the unquoted nothing of a null.
  void add_field(std::string_view text, bool value = true) {
    if (fields_++ > 0) record_.push_back(settings_.delimiter);
    if (!(value && text.empty()) && !needs_quotes(text)) {
      record_.append(text);
      return;
    }
    record_.push_back(settings_.quote);
    // With the default quote, the text a"b is written as "a""b".
    for (char c : text) {
      if (c == settings_.quote) record_.push_back(c);
      record_.push_back(c);
    }
    record_.push_back(settings_.quote);
  }

  // Whether the text holds the delimiter, the quote or a line break, eight bytes at a time: most
  // fields hold none.
  bool needs_quotes(std::string_view text) const {
    using namespace byte_words;
    const auto special = [&](char c) {
      return c == settings_.delimiter || c == settings_.quote || c == '\r' || c == '\n';
    };
    std::size_t at = 0;
    // A text of 19 bytes is read as words at 0 and 8, and the loop below takes bytes 16 to 18; the
    // bound keeps each load inside the text.
    for (; at + 8 <= text.size(); at += 8) {
      const std::uint64_t word = load(text, at);
      if (any_equal(word, settings_.delimiter) || any_equal(word, settings_.quote) || any_equal(word, '\r') ||
          any_equal(word, '\n'))
        return true;
    }
    for (; at < text.size(); ++at)
      if (special(text[at])) return true;
    return false;
  }

  void end_record() {
    // An empty record would read back as no record at all.
    if (record_.empty()) record_.append(2, settings_.quote);
    record_.append(settings_.line_break);
    if (auto error = file_.write(record_)) throw_export_io_error(*error);
  }

  OutputFile file_;
  const CsvSettings settings_;
  const std::vector<std::string> header_;
  std::string record_;
  std::string text_;
  std::size_t fields_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> open_csv_writer(const std::filesystem::path& path,
                                              const std::vector<ResultColumn>& columns,
                                              const std::optional<CsvExportOptions>& options) {
  OutputFile file;
  if (auto error = OutputFile::create(path, file)) throw_export_io_error(*error);
  CsvSettings settings = resolve_csv_settings(options);
  // Copied out first, because the settings are moved into the writer on the next line.
  const bool header = settings.header;
  auto writer = std::make_unique<CsvWriter>(std::move(file), std::move(settings), column_names(columns));
  if (header) writer->write_header();
  return writer;
}

}  // namespace quillmere
