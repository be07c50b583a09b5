/*
 * Splits CSV text into records in a single forward scan, over either a whole text in memory or a
 * stream held piece by piece. Both next and skip run inside whole_record, which passes over empty
 * lines and then lets read_record move the shared position and line number across one record. When
 * the scan meets the end of an unfinished piece, at_end throws NeedMore, more bytes are loaded and
 * the record is scanned again from its start.
 */
#include "services/import/csv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/error/app_error.h"
#include "support/error/import_export_errors.h"
#include "support/text/byte_words.h"
#include "support/text/utf8_validate.h"

namespace quillmere {

namespace {

// Thrown where a record runs past the piece of a stream held: the record is read again.
struct NeedMore {};

}  // namespace

CsvReader::CsvReader(std::string_view text, CsvReaderOptions options)
    : text_(text), options_(options), valid_utf8_(!utf8_error(text)) {}

// Starts with no text and ended_ false, so the first at_end call triggers the first read. A block
// of 0 is raised to 1, since a read of zero bytes would never count as short and the end would
// never be found.
CsvReader::CsvReader(std::unique_ptr<std::istream> in, CsvReaderOptions options, std::size_t block)
    : in_(std::move(in)),
      block_(std::max<std::size_t>(1, block)),
      ended_(false),
      options_(options),
      valid_utf8_(false) {}

bool CsvReader::at_end(std::size_t i) const {
  if (i < text_.size()) return false;
  if (!ended_) throw NeedMore{};
  return true;
}

void CsvReader::read_more(std::size_t keep) {
  buffer_.erase(0, keep);
  const std::size_t held = buffer_.size();
  // Asking for at least as much as is held doubles the buffer for a long record, which keeps the
  // repeated scans few: with 3 MiB held and a 1 MiB block, 3 MiB more are requested.
  const std::size_t want = std::max(block_, held);
  buffer_.resize(held + want);
  in_->read(buffer_.data() + held, static_cast<std::streamsize>(want));
  const auto got = static_cast<std::size_t>(in_->gcount());
  buffer_.resize(held + got);
  if (in_->bad()) {
    throw file_read_error(std::strerror(errno));
  }
  // A short read marks the end. A stream that ends exactly on a full read needs one more, which
  // gets 0 bytes.
  ended_ = got < want;
  // Erasing and resizing can move the buffer's bytes, so the view is taken anew.
  text_ = buffer_;
}

bool CsvReader::whole_record(const std::function<bool()>& read) {
  for (;;) {
    const std::size_t start = pos_;
    const std::uint64_t line = line_;
    try {
      return read();
    } catch (const NeedMore&) {
      read_more(start);
      // read_more dropped everything before the record, which now begins at 0; the line count goes
      // back too, or its line breaks would count twice.
      pos_ = 0;
      line_ = line;
    }
  }
}

void CsvReader::skip_empty_lines() {
  while (!at_end(pos_) && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && !at_end(pos_ + 1) && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
}

std::size_t CsvReader::read_record(CsvRecord* record) {
  std::vector<std::string>* fields = record ? &record->fields : nullptr;
  if (record) record->quoted.clear();
  std::size_t count = 0;
  std::string* field = nullptr;
  const auto start_field = [&] {
    if (fields) {
      // Strings left from the previous record are reused; the resize at the end drops any surplus.
      if (fields->size() <= count) fields->emplace_back();
      field = &(*fields)[count];
      field->clear();
      record->quoted.push_back(pos_ < text_.size() && text_[pos_] == options_.quote);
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
        // In an unfinished stream this throws for more bytes, so the missing-quote error below is
        // raised only at the true end.
        if (quote == std::string_view::npos) at_end(n);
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
        if (!at_end(pos_ + 1) && text_[pos_ + 1] == options_.quote) {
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
    while (!at_end(i) && text_[i] != options_.delimiter && text_[i] != '\n' && text_[i] != '\r') ++i;
    // Appends to the same field, so "ab"c reads as abc.
    append(pos_, i);
    pos_ = i;
    if (at_end(pos_)) break;
    if (text_[pos_] == options_.delimiter) {
      ++pos_;
      start_field();
      continue;
    }
    if (text_[pos_] == '\r' && !at_end(pos_ + 1) && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    break;
  }
  if (fields) fields->resize(count);
  return count;
}

bool CsvReader::next(CsvRecord& record) {
  return whole_record([&] {
    skip_empty_lines();
    if (at_end(pos_)) return false;
    record.line = line_;
    record.error.reset();
    const std::size_t start = pos_;
    const std::size_t count = read_record(&record);
    // A record whose bytes are all ASCII has no field to check.
    const bool checked = valid_utf8_ || byte_words::all_ascii(text_.substr(start, pos_ - start));
    // Counted only after read_record has finished, so a repeated scan cannot count a record twice.
    ++records_;
    if (!expected_fields_) expected_fields_ = count;
    if (count != *expected_fields_) {
      record.error = "record " + std::to_string(records_) + " (line " + std::to_string(record.line) +
                     ") has " + std::to_string(count) + " fields, but the first record has " +
                     std::to_string(*expected_fields_);
      return true;
    }
    for (std::size_t f = 0; !checked && f < record.fields.size(); ++f) {
      if (const auto invalid = utf8_error(record.fields[f])) {
        record.error = "record " + std::to_string(records_) + " (line " + std::to_string(record.line) +
                       "), field " + std::to_string(f + 1) + ": " + *invalid;
        return true;
      }
    }
    return true;
  });
}

bool CsvReader::skip() {
  return whole_record([&] {
    skip_empty_lines();
    if (at_end(pos_)) return false;
    const std::size_t count = read_record(nullptr);
    ++records_;
    if (!expected_fields_) expected_fields_ = count;
    return true;
  });
}

}  // namespace quillmere
