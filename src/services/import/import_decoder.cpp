/*
 * Turns the bytes of an import file into UTF-8 text while they are being read. make_import_decoder
 * picks the decoder by encoding name: one of two small built-in ones, or one that runs a pair of
 * ICU converters. decoding_stream puts a decoder behind an ordinary std::istream, whose buffer
 * reads a piece, decodes it and hands out the text until that is used up. Decoders carry state
 * between pieces, so pieces must arrive in file order and each file needs its own decoder. The
 * malformed flag is final only once the stream has been read to its end.
 */
#include "services/import/import_decoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <iterator>
#include <vector>

#include "services/import/icu_library.h"

namespace quillmere {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct ConverterClose {
  void operator()(UConverter* converter) const {
    if (converter) ucnv_close(converter);
  }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// ICU's converter for a WHATWG encoding, where the names differ.
std::string icu_converter_name(std::string_view encoding) {
  if (encoding == "IBM866") return "ibm-866";
  // ISO-8859-8-I differs from ISO-8859-8 in the direction its text is stored in, not in what the
  // bytes mean, so one converter serves both.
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
  // Clearing the error tells ICU that the sequence is dealt with; left set, it would stop the
  // conversion there.
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

// Through ICU: the converters and the pivot between them keep a cut sequence from one piece to
// the next.
class IcuDecoder final : public ImportDecoder {
 public:
  IcuDecoder(ConverterPtr source, ConverterPtr target)
      : source_(std::move(source)), target_(std::move(target)) {
    UErrorCode error = U_ZERO_ERROR;
    // ICU keeps the address of malformed_, and the pivot pointers point into this object's own
    // array, so a decoder must stay where it was built.
    ucnv_setToUCallBack(source_.get(), substitute_and_note, &malformed_, nullptr, nullptr, &error);
  }

  void decode(std::string_view bytes, bool last, std::string& out) override {
    char buffer[16384];
    const char* in = bytes.data();
    const char* const in_end = bytes.data() + bytes.size();
    // A full buffer is not a failure: `in` and the pivot pointers have moved on, so the next pass
    // continues. 40000 bytes of ASCII come out as 16384, 16384 and 7232.
    for (;;) {
      char* out_pos = buffer;
      UErrorCode error = U_ZERO_ERROR;
      ucnv_convertEx(target_.get(), source_.get(), &out_pos, buffer + sizeof buffer, &in, in_end, pivot_,
                     &pivot_source_, &pivot_target_, pivot_ + std::size(pivot_), reset_, last, &error);
      // Only the first call resets the converters; a later reset would drop the sequence cut at
      // the end of the piece before.
      reset_ = false;
      out.append(buffer, static_cast<std::size_t>(out_pos - buffer));
      if (error == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(error)) malformed_ = true;
      return;
    }
  }

 private:
  ConverterPtr source_;
  ConverterPtr target_;
  UChar pivot_[4096];
  UChar* pivot_source_ = pivot_;
  UChar* pivot_target_ = pivot_;
  bool reset_ = true;
};

// x-user-defined: ASCII as it is, every other byte to U+F780 + (byte - 0x80).
class UserDefinedDecoder final : public ImportDecoder {
 public:
  void decode(std::string_view bytes, bool, std::string& out) override {
    out.reserve(out.size() + bytes.size());
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out.push_back(c);
        continue;
      }
      // Byte 0x80 gives U+F780, written EF 9E 80, and 0xFF gives U+F7FF, written EF 9F BF, so
      // three bytes are enough for the whole range.
      const unsigned cp = 0xF780 + (b - 0x80);
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
};

// The encodings unsafe to decode: any content is one error.
class ReplacementDecoder final : public ImportDecoder {
 public:
  void decode(std::string_view bytes, bool, std::string& out) override {
    // malformed_ also records that the one U+FFFD is out, so later pieces add nothing; an empty
    // file gives no error.
    if (bytes.empty() || malformed_) return;
    malformed_ = true;
    out += kReplacementUtf8;
  }
};

// Reads a piece, decodes it and lends the text as the get area.
class DecodingBuffer final : public std::streambuf {
 public:
  // A piece size of 0 is raised to 1: an empty read would never count as short, and underflow
  // would loop for ever.
  DecodingBuffer(std::unique_ptr<std::istream> in, std::unique_ptr<ImportDecoder> decoder, std::size_t piece)
      : in_(std::move(in)), decoder_(std::move(decoder)), piece_(std::max<std::size_t>(1, piece)) {}

 protected:
  int_type underflow() override {
    // A piece may decode to no text, such as the first byte alone of a UTF-16 unit, so an empty
    // get area is not yet the end.
    while (gptr() == egptr()) {
      if (done_) return traits_type::eof();
      bytes_.resize(piece_);
      in_->read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
      if (in_->bad()) throw std::ios_base::failure("read failed");
      bytes_.resize(static_cast<std::size_t>(in_->gcount()));
      // A short read marks the end. A file of 8 bytes in pieces of 4 takes a third, empty read,
      // which still reaches the decoder as `last` and flushes it.
      done_ = bytes_.size() < piece_;
      text_.clear();
      decoder_->decode(bytes_, done_, text_);
      setg(text_.data(), text_.data(), text_.data() + text_.size());
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::unique_ptr<std::istream> in_;
  std::unique_ptr<ImportDecoder> decoder_;
  const std::size_t piece_;
  std::string bytes_;
  std::string text_;
  bool done_ = false;
};

// The stream that owns its buffer.
class DecodingStream final : public std::istream {
 public:
  DecodingStream(std::unique_ptr<std::istream> in, std::unique_ptr<ImportDecoder> decoder, std::size_t piece)
      : std::istream(nullptr), buffer_(std::move(in), std::move(decoder), piece) {
    // The base is built before buffer_, so it starts without a buffer; setting it here also clears
    // the badbit that a null buffer leaves.
    rdbuf(&buffer_);
  }

 private:
  DecodingBuffer buffer_;
};

}  // namespace

std::unique_ptr<ImportDecoder> make_import_decoder(std::string_view encoding) {
  if (encoding == "replacement") return std::make_unique<ReplacementDecoder>();
  if (encoding == "x-user-defined") return std::make_unique<UserDefinedDecoder>();
  UErrorCode error = U_ZERO_ERROR;
  load_icu_converters();
  ConverterPtr source(ucnv_open(icu_converter_name(encoding).c_str(), &error));
  if (U_FAILURE(error)) return nullptr;
  ConverterPtr target(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error)) return nullptr;
  return std::make_unique<IcuDecoder>(std::move(source), std::move(target));
}

std::unique_ptr<std::istream> decoding_stream(std::unique_ptr<std::istream> in,
                                              std::unique_ptr<ImportDecoder> decoder, std::size_t piece) {
  return std::make_unique<DecodingStream>(std::move(in), std::move(decoder), piece);
}

}  // namespace quillmere
