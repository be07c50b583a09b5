#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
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
  // Per field, whether it was enclosed in the quote: a quoted empty field ("") is an empty text,
  // an unquoted one holds nothing.
  std::vector<bool> quoted;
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
  // The bytes a stream read in pieces of about `block` bytes: the reader holds one piece and the
  // record that runs past it, never the whole text.
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  CsvReader(std::string_view text, CsvReaderOptions options);
  // Reads the stream's UTF-8 text as it goes; throws IMPORT_002 "Failed to read file: {}" when
  // reading fails.
  CsvReader(std::unique_ptr<std::istream> in, CsvReaderOptions options, std::size_t block = kBlock);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Fills `record` with the next record; false at the end of the text.
  bool next(CsvRecord& record);
  // Skips the next record without checking or copying it; false at the end of the text. The
  // first record still sets the expected field count.
  bool skip();

 private:
  // Reads the fields of one record into `record` (when given); answers the field count.
  std::size_t read_record(CsvRecord* record);
  void skip_empty_lines();
  // Runs `read` over the held text; when it ran into the end of a piece with more to come, reads
  // more and runs it again from where it began.
  bool whole_record(const std::function<bool()>& read);
  // Whether `i` is past the end of the text; throws to `whole_record` when it is only past the
  // end of the piece held.
  bool at_end(std::size_t i) const;
  // Drops what was read before `keep` and appends at least a block, or as much as is held.
  void read_more(std::size_t keep);

  std::unique_ptr<std::istream> in_;
  std::size_t block_ = 0;
  std::string buffer_;  // the piece held of a stream
  bool ended_ = true;   // the text held is all there is
  std::string_view text_;
  CsvReaderOptions options_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
  std::optional<std::size_t> expected_fields_;
  bool valid_utf8_;  // the whole text is, so no field needs its own check (never for a stream)
};

}  // namespace quillmere
