/*
 * Turns an import file's bytes into UTF-8 text, either whole in one string or as a stream that
 * decodes while it is read. Both readers take one of two routes: the bytes pass through unchanged,
 * or a decoder chosen by byte-order mark or label converts them. They share the helpers that make
 * this choice, so a file gets the same encoding either way. No state is kept between calls, and
 * failures leave as exceptions.
 */
#include "services/import/import_text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "services/import/import_decoder.h"
#include "support/error/app_error.h"
#include "support/error/import_export_errors.h"
#include "support/sql/sql_type_names.h"
#include "support/text/whatwg_encoding_labels.h"

namespace quillmere {
namespace {

[[noreturn]] void read_failure() { throw file_read_error(std::strerror(errno)); }

// Read in one allocation of the file's size: a growing buffer would hold up to twice a large
// file at its peak.
std::string read_file_bytes(const std::string& path) {
  // Opened at its end, so that tellg below gives the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) read_failure();
  refuse_directory(path, "Failed to read file");
  const std::streamoff size = in.tellg();
  if (size < 0) read_failure();
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  if (in.bad()) read_failure();
  // A file that shrank after it was measured yields fewer bytes without setting bad(); the cut
  // removes the unused NULs.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The encoding a file is decoded by: its byte-order mark's, else the label's; and the mark's
// length. Throws IMPORT_002 "Unsupported encoding: {}" for a label the table does not know.
std::pair<std::string_view, std::size_t> sniffed_encoding(const std::string& label, std::string_view head) {
  // Looked up before the mark is tried, so an unknown label fails even for a file whose mark names
  // its encoding.
  const std::optional<std::string_view> encoding = whatwg_encoding_for_label(label);
  if (!encoding) throw unsupported_encoding_error(label);
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return {"UTF-8", 3};
  if (head.substr(0, 2) == "\xFF\xFE") return {"UTF-16LE", 2};
  if (head.substr(0, 2) == "\xFE\xFF") return {"UTF-16BE", 2};
  return {*encoding, 0};
}

std::unique_ptr<ImportDecoder> decoder_for(const std::string& label, std::string_view encoding) {
  std::unique_ptr<ImportDecoder> decoder = make_import_decoder(encoding);
  if (!decoder) throw unsupported_encoding_error(label);
  return decoder;
}

// Another label for UTF-8, such as "unicode-1-1-utf-8", is not matched here and goes through the
// decoder.
bool keeps_bytes(const std::string& label) {
  const std::string lower = ascii_lower(label);
  return lower == "utf-8" || lower == "utf8";
}

bool starts_with_utf16_mark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

}  // namespace

void refuse_directory(const std::string& path, const std::string& context) {
  std::error_code ignored;
  // With the error code, a path that cannot be examined counts as no directory instead of
  // throwing.
  if (std::filesystem::is_directory(path, ignored)) {
    throw AppError(AppErrorKind::IMPORT_002, context + ": " + std::strerror(EISDIR));
  }
}

std::string read_import_text(const std::string& file_path, const std::optional<CsvPreviewOptions>& options,
                             bool strict) {
  const std::string label = options && options->encoding ? *options->encoding : "utf-8";
  std::string bytes = read_file_bytes(file_path);
  // `strict` has no effect on kept bytes: both returns here come before its check.
  if (keeps_bytes(label)) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.erase(0, 3);
    // A UTF-16 byte-order mark names the file's encoding; any other text is kept as it is.
    if (!starts_with_utf16_mark(bytes)) return bytes;
  }
  // With label "utf-8", bytes FF FE 41 00 get here: UTF-16LE, mark 2, and 41 00 decodes to "A".
  const auto [encoding, mark] = sniffed_encoding(label, bytes);
  const std::unique_ptr<ImportDecoder> decoder = decoder_for(label, encoding);
  std::string text;
  decoder->decode(std::string_view(bytes).substr(mark), true, text);
  if (strict && decoder->malformed()) {
    throw AppError(AppErrorKind::IMPORT_002, "Failed to decode file as " + label + ": invalid byte sequence");
  }
  return text;
}

std::unique_ptr<std::istream> open_import_stream(const std::string& file_path,
                                                 const std::optional<std::string>& encoding,
                                                 std::size_t piece) {
  const std::string label = encoding.value_or("utf-8");
  refuse_directory(file_path, "Failed to read file");
  auto in = std::make_unique<std::ifstream>(file_path, std::ios::binary);
  if (!*in) read_failure();
  char mark[3] = {};
  in->read(mark, sizeof mark);
  if (in->bad()) read_failure();
  const std::string_view head(mark, static_cast<std::size_t>(in->gcount()));
  // A file under three bytes leaves the fail bit set, which would make the seeks below fail.
  in->clear();
  if (keeps_bytes(label) && !starts_with_utf16_mark(head)) {
    // The probe consumed up to three bytes; without a mark they are data and are read again.
    in->seekg(head == "\xEF\xBB\xBF" ? 3 : 0);
    if (!*in) read_failure();
    return in;
  }
  const auto [chosen, skipped] = sniffed_encoding(label, head);
  std::unique_ptr<ImportDecoder> decoder = decoder_for(label, chosen);
  in->seekg(static_cast<std::streamoff>(skipped));
  if (!*in) read_failure();
  return decoding_stream(std::move(in), std::move(decoder), piece);
}

std::optional<char> csv_delimiter_byte(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text == "\\t" || text == "\t") return '\t';
  // A longer text is cut to its first byte: "||" gives '|'.
  return text.front();
}

}  // namespace quillmere
