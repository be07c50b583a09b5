#pragma once

#include <optional>
#include <string>

#include "support/json/json.h"
#include "support/json/value_reader.h"

namespace quillmere {

// The CSV options of an export request, as the front end sends them.
struct CsvExportOptions {
  std::optional<std::string> delimiter;
  std::optional<std::string> quote_char;
  std::optional<std::string> line_break;
  std::optional<bool> include_headers;

  bool operator==(const CsvExportOptions&) const = default;
};

template <>
struct JsonReader<CsvExportOptions> {
  // {"delimiter", "quoteChar", "lineBreak", "includeHeaders"}, each optional and nullable, or an
  // array of at most four of them in that order.
  static CsvExportOptions read(const Json& node);
};

// What a CSV writer does, worked out from the options (or none) each time one is opened.
struct CsvSettings {
  char delimiter = ',';
  char quote = '"';
  std::string line_break = "\r\n";
  bool header = true;

  bool operator==(const CsvSettings&) const = default;
};

// The delimiter's first byte ("\t" as two characters, or a real tab, is a tab; empty is a comma);
// the quote's first byte; "\n" and "\r" written as two characters give that one byte, any other
// line break CR LF; the header unless includeHeaders is false.
CsvSettings resolve_csv_settings(const std::optional<CsvExportOptions>& options);

}  // namespace quillmere
