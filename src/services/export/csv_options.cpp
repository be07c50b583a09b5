/*
 * Reads the CSV options from JSON and resolves them into the settings of a writer, where an absent
 * or empty choice leaves the default of CsvSettings.
 */
#include "services/export/csv_options.h"

#include "support/json/record_reader.h"

namespace quillmere {

CsvExportOptions JsonReader<CsvExportOptions>::read(const Json& node) {
  static constexpr auto reader = record_reader<CsvExportOptions>(
      "CsvExportOptions", defaulted_field<&CsvExportOptions::delimiter>("delimiter"),
      defaulted_field<&CsvExportOptions::quote_char>("quoteChar"),
      defaulted_field<&CsvExportOptions::line_break>("lineBreak"),
      defaulted_field<&CsvExportOptions::include_headers>("includeHeaders"));
  return reader.read(node);
}

CsvSettings resolve_csv_settings(const std::optional<CsvExportOptions>& options) {
  CsvSettings settings;
  if (!options) return settings;
  if (options->delimiter && !options->delimiter->empty()) {
    const std::string& text = *options->delimiter;
    // One byte is kept, so ";;" gives ";"; a backslash followed by t is the exception, or it would
    // give the backslash.
    settings.delimiter = text == "\\t" ? '\t' : text.front();
  }
  if (options->quote_char && !options->quote_char->empty()) settings.quote = options->quote_char->front();
  // An absent option equals neither text, so CR LF stays.
  if (options->line_break == "\\n") settings.line_break = "\n";
  if (options->line_break == "\\r") settings.line_break = "\r";
  settings.header = options->include_headers.value_or(true);
  return settings;
}

}  // namespace quillmere
