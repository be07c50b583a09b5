#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/import/import_records.h"

namespace quillmere {

// The whole file as UTF-8 text, read by the options' encoding label ("utf-8" when absent).
// "utf-8" and "utf8" (any ASCII case) keep the bytes as they are, malformed sequences included,
// but drop a UTF-8 byte-order mark, and read a file that starts with a UTF-16 one as UTF-16 (as
// below). Any other label is resolved by the WHATWG label table and decoded with
// byte-order-mark sniffing (the mark wins over the label and is removed); malformed sequences
// become U+FFFD, or fail when `strict`. Throws IMPORT_002 "Failed to read file: {}", "Unsupported
// encoding: {}" or "Failed to decode file as {}: invalid byte sequence".
std::string read_import_text(const std::string& file_path, const std::optional<CsvPreviewOptions>& options,
                             bool strict);

// The file's text as read_import_text gives it, read in pieces as it goes: a file whose bytes are
// kept is read as it is (after a UTF-8 mark); one in another encoding is decoded `piece` bytes at
// a time (malformed sequences replaced). Throws the errors of read_import_text but the strict one.
std::unique_ptr<std::istream> open_import_stream(const std::string& file_path,
                                                 const std::optional<std::string>& encoding,
                                                 std::size_t piece = std::size_t{1} << 20);

// Refuses a directory named as the file to read: it opens like a file, but reading it fails and
// its "size" would ask for an allocation of exabytes. Throws IMPORT_002 "{context}: Is a directory".
void refuse_directory(const std::string& path, const std::string& context);

// The delimiter byte of an option text: none for the empty text, TAB for "\t" written as two
// characters or as one TAB, else the text's first byte.
std::optional<char> csv_delimiter_byte(std::string_view text);

}  // namespace quillmere
