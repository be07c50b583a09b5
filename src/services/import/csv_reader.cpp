#include "services/import/csv_reader.h"

#include "support/error/app_error.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

CsvReader::CsvReader(std::string_view text, CsvReaderOptions options)
    : text_(text), options_(options), valid_utf8_(!utf8_error(text)) {}

void CsvReader::skip_empty_lines() {
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
}

std::size_t CsvReader::read_record(std::vector<std::string>* fields) {
  std::size_t count = 0;
  std::string* field = nullptr;
  const auto start_field = [&] {
    if (fields) {
      if (fields->size() <= count) fields->emplace_back();
      field = &(*fields)[count];
      field->clear();
    }
    ++count;
  };
  const auto append = [&](std::size_t from, std::size_t to) {
    if (field) field->append(text_.data() + from, to - from);
  };
  const std::size_t n = text_.size();
  start_field();
  for (;;) {
    if (pos_ < n && text_[pos_] == options_.quote) {
      // Quoted: up to the closing quote, a doubled quote standing for one.
      const std::uint64_t opened_on = line_;
      ++pos_;
      for (;;) {
        const std::size_t quote = text_.find(options_.quote, pos_);
        const std::size_t stop = quote == std::string_view::npos ? n : quote;
        for (std::size_t i = pos_; i < stop; ++i) {
          if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= stop || text_[i + 1] != '\n'))) ++line_;
        }
        append(pos_, stop);
        pos_ = stop;
        if (pos_ >= n) {
          throw AppError(AppErrorKind::IMPORT_003, "The quoted CSV field starting on line " +
                                                       std::to_string(opened_on) +
                                                       " has no closing quote; close it or remove the quote");
        }
        if (pos_ + 1 < n && text_[pos_ + 1] == options_.quote) {
          append(pos_, pos_ + 1);
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
    }
    // Unquoted text, or what follows a closing quote, up to the delimiter or the line end.
    std::size_t i = pos_;
    while (i < n && text_[i] != options_.delimiter && text_[i] != '\n' && text_[i] != '\r') ++i;
    append(pos_, i);
    pos_ = i;
    if (pos_ >= n) break;
    if (text_[pos_] == options_.delimiter) {
      ++pos_;
      start_field();
      continue;
    }
    if (text_[pos_] == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    break;
  }
  if (fields) fields->resize(count);
  return count;
}

bool CsvReader::next(CsvRecord& record) {
  skip_empty_lines();
  if (pos_ >= text_.size()) return false;
  record.line = line_;
  record.error.reset();
  const std::size_t count = read_record(&record.fields);
  ++records_;
  if (!expected_fields_) expected_fields_ = count;
  if (count != *expected_fields_) {
    record.error = "record " + std::to_string(records_) + " (line " + std::to_string(record.line) + ") has " +
                   std::to_string(count) + " fields, but the first record has " +
                   std::to_string(*expected_fields_);
    return true;
  }
  for (std::size_t f = 0; !valid_utf8_ && f < record.fields.size(); ++f) {
    if (const auto invalid = utf8_error(record.fields[f])) {
      record.error = "record " + std::to_string(records_) + " (line " + std::to_string(record.line) +
                     "), field " + std::to_string(f + 1) + ": " + *invalid;
      return true;
    }
  }
  return true;
}

bool CsvReader::skip() {
  skip_empty_lines();
  if (pos_ >= text_.size()) return false;
  const std::size_t count = read_record(nullptr);
  ++records_;
  if (!expected_fields_) expected_fields_ = count;
  return true;
}

}  // namespace quillmere
