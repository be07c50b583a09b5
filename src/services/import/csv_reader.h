#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct CsvReaderOptions {
  char delimiter = ',';
  char quote = '"';
};

// One record as read: its fields, or why it is an error record.
struct CsvRecord {
  std::vector<std::string> fields;
  std::optional<std::string> error;
  std::uint64_t line = 0;  // 1-based line where the record starts
};

// Reads RFC 4180 CSV text record by record. Fields are separated by the delimiter and may be
// enclosed in the quote, inside which a doubled quote stands for one and delimiters and line
// breaks are data; records end at LF, CR or CRLF; empty lines are skipped; nothing is trimmed and
// there is no comment or escape character. Every record must have as many fields as the first one
// read (the header, when there is one); a record with another count, or with a field that is not
// valid UTF-8, is an error record and reading goes on after it. A quoted field that the text ends
// inside would take the rest of the file as its value: next and skip throw IMPORT_003 naming the
// line where it starts. The text must outlive the reader.
class CsvReader {
 public:
  CsvReader(std::string_view text, CsvReaderOptions options);

  // Fills `record` with the next record; false at the end of the text.
  bool next(CsvRecord& record);
  // Skips the next record without checking or copying it; false at the end of the text. The
  // first record still sets the expected field count.
  bool skip();

 private:
  // Reads the fields of one record into `fields` (when given); answers the field count.
  std::size_t read_record(std::vector<std::string>* fields);
  void skip_empty_lines();

  std::string_view text_;
  CsvReaderOptions options_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
  std::optional<std::size_t> expected_fields_;
  bool valid_utf8_;  // the whole text is, so no field needs its own check
};

}  // namespace quillmere
