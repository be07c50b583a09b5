#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace quillmere {

// Decodes the bytes of a file in one encoding to UTF-8, piece after piece: a multi-byte sequence
// that one piece ends inside is completed by the next. Malformed and unmapped sequences become
// U+FFFD, noted in `malformed`.
class ImportDecoder {
 public:
  virtual ~ImportDecoder() = default;

  // Appends the UTF-8 text of the next piece; `last` for the final one (a sequence it leaves
  // unfinished is malformed).
  virtual void decode(std::string_view bytes, bool last, std::string& out) = 0;
  bool malformed() const { return malformed_; }

 protected:
  bool malformed_ = false;
};

// The decoder of a WHATWG encoding name ("windows-1252", "UTF-16LE", "replacement",
// "x-user-defined"...); null when this machine's converter data does not hold it.
std::unique_ptr<ImportDecoder> make_import_decoder(std::string_view encoding);

// The UTF-8 text of `in`'s bytes, read and decoded in pieces of `piece` bytes as it is read.
std::unique_ptr<std::istream> decoding_stream(std::unique_ptr<std::istream> in,
                                              std::unique_ptr<ImportDecoder> decoder, std::size_t piece);

}  // namespace quillmere
