#include "providers/database/postgres/pg_copy_text.h"

#include "domain/database/statement_builders.h"
#include "support/error/app_error.h"
#include "support/text/byte_words.h"

namespace quillmere {
namespace {

constexpr std::uint32_t kPgBytea = 17;
constexpr char kHex[] = "0123456789abcdef";

// Whether the word may hold a byte COPY's text format escapes (a few other control bytes answer
// yes too, and are then passed over byte by byte).
bool may_need_escape(std::uint64_t word) {
  return byte_words::any_below(word, '\r' + 1) || byte_words::any_equal(word, '\\');
}

void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  while (start + 8 <= text.size() && !may_need_escape(byte_words::load(text, start))) start += 8;
  if (start + 8 > text.size() && !may_need_escape(byte_words::load_tail(text, start, 'a'))) {
    out.append(text);
    return;
  }
  std::size_t plain = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char escape = 0;
    switch (text[i]) {
      case '\\':
        escape = '\\';
        break;
      case '\t':
        escape = 't';
        break;
      case '\n':
        escape = 'n';
        break;
      case '\r':
        escape = 'r';
        break;
      default:
        continue;
    }
    out.append(text.substr(plain, i - plain));
    out += '\\';
    out += escape;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

}  // namespace

std::string pg_bytea_hex_text(std::string_view bytes) {
  std::string hex = "\\x";
  hex.reserve(2 + bytes.size() * 2);
  for (const char c : bytes) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0x0f];
  }
  return hex;
}

void append_pg_copy_field(std::string& out, const PgParam& param) {
  if (!param.value) {
    out += "\\N";
    return;
  }
  if (!param.binary) return append_escaped(out, *param.value);
  if (param.type_oid != kPgBytea) {
    throw AppError(AppErrorKind::SYS_009,
                   "COPY text has no form for a binary value of type " + std::to_string(param.type_oid));
  }
  // The hex form's backslash is escaped as every backslash of the text format is.
  out += '\\';
  out += pg_bytea_hex_text(*param.value);
}

EncodedBulkRows PgCopyEncoder::encode(const BulkRows& rows) const {
  EncodedBulkRows encoded;
  encoded.statement = build_copy_from_stdin_sql(SqlStyle::Postgres, rows);
  const std::size_t width = rows.columns.size();
  // A piece is sent once it passed kPiece: room for that and a row past it, so it is not copied
  // as it grows.
  const auto fresh_piece = [] {
    std::string piece;
    piece.reserve(kPiece + kPiece / 4);
    return piece;
  };
  std::string piece = fresh_piece();
  for (std::size_t i = 0; i < rows.cells.size(); ++i) {
    append_pg_copy_field(piece, pg_bind_for_column(rows.cells[i], rows.descriptors.at(i % width)));
    if (i % width + 1 != width) {
      piece += '\t';
      continue;
    }
    piece += '\n';
    if (piece.size() >= kPiece) {
      encoded.pieces.push_back(std::move(piece));
      piece = fresh_piece();
    }
  }
  if (!piece.empty()) encoded.pieces.push_back(std::move(piece));
  return encoded;
}

}  // namespace quillmere
