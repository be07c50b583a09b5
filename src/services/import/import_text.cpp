#include "services/import/import_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "support/error/app_error.h"
#include "support/error/import_export_errors.h"
#include "support/sql/sql_type_names.h"
#include "support/text/whatwg_encoding_labels.h"

namespace quillmere {
namespace {

struct ConverterClose {
  void operator()(UConverter* converter) const {
    if (converter) ucnv_close(converter);
  }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

[[noreturn]] void read_failure() { throw file_read_error(std::strerror(errno)); }

// Read in one allocation of the file's size: a growing buffer would hold up to twice a large
// file at its peak.
std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) read_failure();
  refuse_directory(path, "Failed to read file");
  const std::streamoff size = in.tellg();
  if (size < 0) read_failure();
  in.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  if (in.bad()) read_failure();
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// ICU's converter for a WHATWG encoding, where the names differ.
std::string icu_converter_name(std::string_view encoding) {
  if (encoding == "IBM866") return "ibm-866";
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "Big5") return "Big5-HKSCS";
  if (encoding == "Shift_JIS") return "windows-31j";
  if (encoding == "EUC-KR") return "windows-949";
  if (encoding == "gb18030") return "GB18030";
  return std::string(encoding);
}

// Replaces every malformed or unmapped sequence with U+FFFD and remembers that it did.
void substitute_and_note(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

// The bytes as UTF-8 through the converter; `malformed` tells whether anything was replaced.
// None when this machine's converter data does not hold the converter.
std::optional<std::string> convert_to_utf8(const std::string& converter_name, std::string_view bytes,
                                           bool& malformed) {
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr source(ucnv_open(converter_name.c_str(), &error));
  if (U_FAILURE(error)) return std::nullopt;
  ConverterPtr target(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error)) return std::nullopt;
  ucnv_setToUCallBack(source.get(), substitute_and_note, &malformed, nullptr, nullptr, &error);

  std::string out;
  char buffer[16384];
  UChar pivot[4096];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  const char* in = bytes.data();
  const char* const in_end = bytes.data() + bytes.size();
  bool reset = true;
  for (;;) {
    char* out_pos = buffer;
    error = U_ZERO_ERROR;
    ucnv_convertEx(target.get(), source.get(), &out_pos, buffer + sizeof buffer, &in, in_end, pivot,
                   &pivot_source, &pivot_target, pivot + std::size(pivot), reset, true, &error);
    reset = false;
    out.append(buffer, static_cast<std::size_t>(out_pos - buffer));
    if (error == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(error)) malformed = true;
    return out;
  }
}

// x-user-defined: ASCII as it is, every other byte to U+F780 + (byte - 0x80).
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    const unsigned cp = 0xF780 + (b - 0x80);
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace

void refuse_directory(const std::string& path, const std::string& context) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw AppError(AppErrorKind::IMPORT_002, context + ": " + std::strerror(EISDIR));
  }
}

std::string read_import_text(const std::string& file_path, const std::optional<CsvPreviewOptions>& options,
                             bool strict) {
  const std::string label = options && options->encoding ? *options->encoding : "utf-8";
  std::string bytes = read_file_bytes(file_path);
  const std::string lower = ascii_lower(label);
  if (lower == "utf-8" || lower == "utf8") {
    if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.erase(0, 3);
    // A UTF-16 byte-order mark names the file's encoding; any other text is kept as it is.
    if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF")) return bytes;
  }

  const std::optional<std::string_view> encoding = whatwg_encoding_for_label(label);
  if (!encoding) throw unsupported_encoding_error(label);
  std::string_view body = bytes;
  std::string_view chosen = *encoding;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    chosen = "UTF-8";
    body.remove_prefix(3);
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    chosen = "UTF-16LE";
    body.remove_prefix(2);
  } else if (body.substr(0, 2) == "\xFE\xFF") {
    chosen = "UTF-16BE";
    body.remove_prefix(2);
  }

  bool malformed = false;
  std::string text;
  if (chosen == "replacement") {
    // Encodings unsafe to decode: any content is one error.
    malformed = !body.empty();
    if (malformed) text = "\xEF\xBF\xBD";
  } else if (chosen == "x-user-defined") {
    text = decode_user_defined(body);
  } else {
    std::optional<std::string> converted = convert_to_utf8(icu_converter_name(chosen), body, malformed);
    if (!converted) throw unsupported_encoding_error(label);
    text = std::move(*converted);
  }
  if (strict && malformed) {
    throw AppError(AppErrorKind::IMPORT_002, "Failed to decode file as " + label + ": invalid byte sequence");
  }
  return text;
}

std::unique_ptr<std::istream> open_utf8_import_stream(const std::string& file_path,
                                                      const std::optional<std::string>& encoding) {
  const std::string lower = ascii_lower(encoding.value_or("utf-8"));
  if (lower != "utf-8" && lower != "utf8") return nullptr;
  refuse_directory(file_path, "Failed to read file");
  auto in = std::make_unique<std::ifstream>(file_path, std::ios::binary);
  if (!*in) read_failure();
  char mark[3] = {};
  in->read(mark, sizeof mark);
  if (in->bad()) read_failure();
  const std::string_view head(mark, static_cast<std::size_t>(in->gcount()));
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return nullptr;
  in->clear();
  in->seekg(head == "\xEF\xBB\xBF" ? 3 : 0);
  if (!*in) read_failure();
  return in;
}

std::optional<char> csv_delimiter_byte(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text == "\\t" || text == "\t") return '\t';
  return text.front();
}

}  // namespace quillmere
