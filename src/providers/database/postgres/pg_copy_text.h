#pragma once

#include <string>
#include <string_view>

#include "domain/database/bulk_rows.h"
#include "providers/database/postgres/pg_bind.h"

namespace quillmere {

// The server's hex form of binary data: \x and two lower-case digits a byte.
std::string pg_bytea_hex_text(std::string_view bytes);

// Appends one bound value as a field of COPY's text format: \N for NULL, binary bytea as its hex
// form, backslash, tab, line feed and carriage return escaped. The server then reads the field
// with the column's input function, as it reads the same value bound as text. Throws SYS_009 for
// a binary value of another type (the binding makes none).
void append_pg_copy_field(std::string& out, const PgParam& param);

// Rows as COPY {table} ({columns}) FROM STDIN and its text-format data, each value bound as
// bind_all binds it for its column, in pieces of about kPiece bytes.
class PgCopyEncoder final : public BulkRowsEncoder {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  EncodedBulkRows encode(const BulkRows& rows) const override;
};

}  // namespace quillmere
