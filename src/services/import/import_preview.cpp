/*
 * Builds a JSON picture of an import file for display, without writing to a database.
 * preview_import_file hands CSV and JSON to a helper each and refuses the other formats, while
 * preview_sql_file stands apart and reads just the beginning of a script. The CSV and JSON helpers
 * load the whole file, so `limit` bounds the rows returned and not the work done. Failures leave
 * as exceptions, not as a field of the result.
 */
#include "services/import/import_preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "services/import/csv_reader.h"
#include "services/import/import_json.h"
#include "services/import/import_text.h"
#include "support/error/app_error.h"
#include "support/error/import_export_errors.h"
#include "support/text/utf8_validate.h"

namespace quillmere {
namespace {

// Two readers go over the same text: `reader` takes the header and the sample rows, `counter` runs
// to the end for the total. A header with 5 records and a limit of 2 gives at most two rows and
// totalRows 5.
Json preview_csv(const std::string& path, const CsvPreviewOptions& options, std::uint64_t limit) {
  const std::string text = read_import_text(path, options, false);
  CsvReaderOptions reader_options;
  if (options.delimiter) {
    if (const auto byte = csv_delimiter_byte(*options.delimiter)) reader_options.delimiter = *byte;
  }
  if (options.quote_char && !options.quote_char->empty()) reader_options.quote = options.quote_char->front();

  CsvReader reader(text, reader_options);
  CsvRecord record;
  std::vector<std::string> columns;
  if (reader.next(record)) {
    if (record.error) throw csv_headers_read_error(*record.error);
    columns = record.fields;
  }
  std::uint64_t total = 0;
  CsvReader counter(text, reader_options);
  if (counter.skip()) {
    while (counter.skip()) ++total;
  }
  Json rows = Json::array();
  for (std::uint64_t taken = 0; taken < limit && reader.next(record); ++taken) {
    if (record.error) continue;
    Json row = Json::object();
    // Fields beyond the header are dropped and missing ones leave their key out: under the header
    // a,b the record 1,2,3 becomes a=1, b=2. Of two columns with one name, the later value stays.
    for (std::size_t i = 0; i < record.fields.size() && i < columns.size(); ++i)
      row[columns[i]] = record.fields[i];
    rows.push_back(std::move(row));
  }
  Json out = Json::object();
  out["columns"] = columns;
  out["rows"] = std::move(rows);
  out["totalRows"] = total;
  out["format"] = "csv";
  return out;
}

Json preview_json(const std::string& path, std::uint64_t limit) {
  // On Linux a directory can open as a stream and fail only when read, which would look like an
  // empty file.
  refuse_directory(path, "Failed to read JSON file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw json_file_read_error(std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checked before parsing, so bad bytes are reported as a read failure (IMPORT_002) and not as a
  // JSON syntax error (IMPORT_003).
  if (const auto invalid = utf8_error(text)) {
    throw AppError(AppErrorKind::IMPORT_002,
                   "Failed to read JSON file: stream did not contain valid UTF-8: " + *invalid);
  }
  const std::vector<Json> items = parse_import_json_items(text);
  Json columns = Json::array();
  // The columns are the keys of the first item alone. With a limit of 2, [{"a":1}, 5, {"b":2}]
  // gives the column a, one row and totalRows 3, since the total counts items of every kind.
  if (!items.empty() && items[0].is_object()) {
    for (const auto& [key, value] : items[0].items()) columns.push_back(key);
  }
  Json rows = Json::array();
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (items[i].is_object()) rows.push_back(items[i]);
  }
  Json out = Json::object();
  out["columns"] = std::move(columns);
  out["rows"] = std::move(rows);
  out["totalRows"] = items.size();
  out["format"] = "json";
  return out;
}

[[noreturn]] void sql_read_failure(const std::string& reason) {
  throw AppError(AppErrorKind::IMPORT_002, "Failed to read SQL file: " + reason);
}

// The length of an incomplete UTF-8 sequence at the end of the bytes (0 when none).
std::size_t incomplete_tail(std::string_view bytes) {
  // Three bytes back is enough, as a sequence has at most four. For a tail of E2 82 the lead is
  // found at back 2 and needs 3 bytes, so 2 is returned; E2 82 AC is complete and returns 0.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

Json preview_import_file(const std::string& file_path, const CsvPreviewOptions& options, ImportFormat format,
                         std::uint64_t limit) {
  switch (format) {
    case ImportFormat::Csv:
      return preview_csv(file_path, options, limit);
    case ImportFormat::Json:
      return preview_json(file_path, limit);
    case ImportFormat::Sql:
      throw AppError(AppErrorKind::RES_003, "SQL file preview not supported");
    case ImportFormat::Excel:
      break;
  }
  throw AppError(AppErrorKind::RES_003, "Excel file preview not supported");
}

Json preview_sql_file(const std::string& file_path, std::uint64_t max_bytes) {
  std::error_code error;
  const std::uintmax_t total = std::filesystem::file_size(file_path, error);
  if (error) sql_read_failure(error.message());
  std::ifstream in(file_path, std::ios::binary);
  if (!in) sql_read_failure(std::strerror(errno));
  // Bounded by the file's size, so a large max_bytes allocates no more than the file holds.
  const std::uint64_t window = std::min<std::uint64_t>(max_bytes, total);
  std::string content(static_cast<std::size_t>(window), '\0');
  in.read(content.data(), static_cast<std::streamsize>(window));
  if (in.bad()) sql_read_failure(std::strerror(errno));
  content.resize(static_cast<std::size_t>(in.gcount()));
  const bool truncated = max_bytes < total;
  // Only a cut made here may split a character; an unfinished one at the file's real end stays and
  // fails the check below.
  if (truncated)
    content.erase(content.end() - static_cast<std::ptrdiff_t>(incomplete_tail(content)), content.end());
  if (const auto invalid = utf8_error(content))
    sql_read_failure("stream did not contain valid UTF-8: " + *invalid);
  if (truncated) {
    const std::size_t line_feed = content.rfind('\n');
    if (line_feed != std::string::npos) content.resize(line_feed);
  }
  // Counted after the cut and before `content` is moved out. With max_bytes 10, "SELECT 1;", a
  // line feed and "SELECT 2;" leave "SELECT 1;" and a count of 1. Semicolons inside strings and
  // comments count too.
  const auto statements = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), ';'));
  Json out = Json::object();
  out["content"] = std::move(content);
  out["truncated"] = truncated;
  out["totalBytes"] = static_cast<std::uint64_t>(total);
  out["statementCount"] = statements;
  return out;
}

}  // namespace quillmere
