/*
 * Works out from a result's field metadata how each column is described and how its cells become
 * result values. The constructor passes each field through shape_of and fills three lists that
 * share the column index: descriptions, cell forms and bit widths. add_bytes reads a cell from its
 * bytes by that form, while add_integer, add_float and add_double take values that are already
 * numbers; add_integer also finishes the unsigned, year and bit cells of add_bytes. A value that a
 * double could change is handed on as text where the form allows for it.
 */
#include <charconv>
#include <cstring>
#include <string>

#include "providers/database/mysql/my_row_decoder_internal.h"
#include "support/crypto/base64.h"
#include "support/json/json_cell_value.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

// 2^53 - 1: up to here each integer has a double of its own, so a reader that keeps numbers as
// doubles loses nothing.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;
// Tells BLOB from TEXT and BINARY from CHAR, pairs that arrive under the same type code.
constexpr unsigned kBinaryCharset = 63;

bool is_json_field(const MYSQL_FIELD& field) {
  if (field.type == MYSQL_TYPE_JSON) return true;
  // MariaDB sends its JSON columns under a text type code and names the format "json" in an
  // extended field attribute.
  MARIADB_CONST_STRING format{};
  return mariadb_field_attr(&format, &field, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.length == 4 &&
         std::string_view(format.str, format.length) == "json";
}

struct Shape {
  MyCellForm form;
  const char* type;
  ParamKind kind;
};

Shape shape_of(const MYSQL_FIELD& field) {
  const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  const bool binary = field.charsetnr == kBinaryCharset;
  const MyCellForm integer = is_unsigned ? MyCellForm::UInt : MyCellForm::Int;
  // ENUM, SET and JSON are settled before the switch: they can arrive under a string or blob type
  // code and would there be taken for CHAR or TEXT.
  if (field.flags & ENUM_FLAG) return {MyCellForm::Text, "ENUM", ParamKind::String};
  if (field.flags & SET_FLAG) return {MyCellForm::Text, "SET", ParamKind::String};
  if (is_json_field(field)) return {MyCellForm::Json, "JSON", ParamKind::Json};
  switch (field.type) {
    case MYSQL_TYPE_TINY:
      return {integer, "TINYINT", ParamKind::Int32};
    case MYSQL_TYPE_SHORT:
      return {integer, "SMALLINT", ParamKind::Int32};
    case MYSQL_TYPE_INT24:
      return {integer, "MEDIUMINT", ParamKind::Int32};
    case MYSQL_TYPE_LONG:
      // An unsigned INT reaches 4294967295, past a signed 32-bit integer; the smaller unsigned
      // types still fit one.
      return {integer, "INT", is_unsigned ? ParamKind::Int64 : ParamKind::Int32};
    case MYSQL_TYPE_LONGLONG:
      return {integer, "BIGINT", ParamKind::Int64};
    case MYSQL_TYPE_FLOAT:
      return {MyCellForm::Float, "FLOAT", ParamKind::Float32};
    case MYSQL_TYPE_DOUBLE:
      return {MyCellForm::Double, "DOUBLE", ParamKind::Float64};
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return {MyCellForm::Decimal, "DECIMAL", ParamKind::Decimal};
    case MYSQL_TYPE_YEAR:
      return {MyCellForm::Year, "YEAR", ParamKind::Int32};
    case MYSQL_TYPE_BIT:
      // For a BIT the field length is its width in bits. add_integer makes the same split, so the
      // kind and the cell values must change together.
      return {MyCellForm::Bit, "BIT", field.length == 1 ? ParamKind::Bool : ParamKind::Int64};
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return {MyCellForm::Temporal, "DATE", ParamKind::Date};
    case MYSQL_TYPE_TIME:
      return {MyCellForm::Temporal, "TIME", ParamKind::Time};
    case MYSQL_TYPE_DATETIME:
      return {MyCellForm::Temporal, "DATETIME", ParamKind::Datetime};
    case MYSQL_TYPE_TIMESTAMP:
      return {MyCellForm::Temporal, "TIMESTAMP", ParamKind::Datetime};
    case MYSQL_TYPE_STRING:
      return binary ? Shape{MyCellForm::Bytes, "BINARY", ParamKind::Bytes}
                    : Shape{MyCellForm::Text, "CHAR", ParamKind::String};
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return binary ? Shape{MyCellForm::Bytes, "VARBINARY", ParamKind::Bytes}
                    : Shape{MyCellForm::Text, "VARCHAR", ParamKind::String};
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return binary ? Shape{MyCellForm::Bytes, "BLOB", ParamKind::Bytes}
                    : Shape{MyCellForm::Text, "TEXT", ParamKind::String};
    case MYSQL_TYPE_GEOMETRY:
      return {MyCellForm::Bytes, "GEOMETRY", ParamKind::Bytes};
    default:
      break;
  }
  // A type code not listed above is shown as text rather than refused.
  return {MyCellForm::Text, "TEXT", ParamKind::String};
}

// Takes cells that did not parse as their number, and decimals and times as a matter of course.
// Bytes that are not valid UTF-8 become a null cell.
void add_number_text(ResultRows& rows, std::string_view bytes) {
  if (is_valid_utf8(bytes)) return rows.add_text(bytes);
  rows.add_null();
}

void add_signed(ResultRows& rows, std::int64_t value) {
  // Negated as unsigned because the smallest value has no signed counterpart: -9223372036854775808
  // gives 9223372036854775808 here, where a signed negation would overflow.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude <= kMaxSafeInteger) return rows.add_int(value);
  rows.add_text(std::to_string(value));
}

void add_unsigned(ResultRows& rows, std::uint64_t value) {
  // 9007199254740991 is added as a number, 9007199254740992 as the text of its digits.
  if (value <= kMaxSafeInteger) return rows.add_uint(value);
  rows.add_text(std::to_string(value));
}

// "2024-01-02 03:04:05.120000" reads "2024-01-02 03:04:05.12", as PostgreSQL's times do.
void add_temporal(ResultRows& rows, std::string_view bytes) {
  const std::size_t point = bytes.rfind('.');
  if (point != std::string_view::npos) {
    std::size_t end = bytes.size();
    while (end > point + 1 && bytes[end - 1] == '0') --end;
    // When only zeros follow the point, the point goes as well: "03:04:05.000000" becomes
    // "03:04:05".
    bytes = bytes.substr(0, end == point + 1 ? point : end);
  }
  add_number_text(rows, bytes);
}

}  // namespace

MyRowDecoder::MyRowDecoder(const MYSQL_FIELD* fields, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& field = fields[i];
    const Shape shape = shape_of(field);
    ResultColumn column;
    column.name.assign(field.name, field.name_length);
    // Forms left out, such as YEAR and BIT, keep their bare type name even if the field has the
    // flag. Int is not listed because shape_of picks UInt whenever the flag is set.
    const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0 &&
                             (shape.form == MyCellForm::UInt || shape.form == MyCellForm::Decimal ||
                              shape.form == MyCellForm::Double || shape.form == MyCellForm::Float);
    column.type = std::string(shape.type) + (is_unsigned ? " UNSIGNED" : "");
    column.kind = shape.kind;
    column.nullable = (field.flags & NOT_NULL_FLAG) == 0;
    column.auto_increment = (field.flags & AUTO_INCREMENT_FLAG) != 0;
    // A computed value has no column of its own to be saved into, nor has a value of a set
    // operation (UNION, INTERSECT, EXCEPT; also through a derived table, a CTE or a view over
    // one), whose rows come from more than one table: the server names no original table for it.
    column.detached = field.org_name_length == 0 || field.org_table_length == 0;
    // Where the server says the value comes from: a table context's key and editability hold
    // only for its own columns (a view's columns name the view).
    if (!column.detached) {
      column.origin = ColumnOrigin{.database = std::string(field.db, field.db_length),
                                   .table_name = std::string(field.org_table, field.org_table_length),
                                   .column_name = std::string(field.org_name, field.org_name_length)};
    }
    // A geometry stays read-only even when its origin is known.
    column.editability =
        column.detached || field.type == MYSQL_TYPE_GEOMETRY ? Editability::Readonly : Editability::Native;
    column.native_type_name = column.type;
    columns_.push_back(std::move(column));
    // One entry per field in each list: add_bytes and add_integer look up the form and width by
    // column index without a check.
    forms_.push_back(shape.form);
    bit_widths_.push_back(static_cast<unsigned>(field.length));
  }
  // Columns of more than one table (a join, a table joined to itself) cannot be saved back
  // through one table's key.
  const MYSQL_FIELD* first_table = nullptr;
  bool joined = false;
  for (unsigned i = 0; i < count && !joined; ++i) {
    // A computed value names no column, so it does not count as a second table.
    if (fields[i].org_name_length == 0) continue;
    if (first_table == nullptr) {
      first_table = &fields[i];
    } else {
      // Compares the name used in the query, not org_table: in "t AS a JOIN t AS b" only the
      // aliases a and b differ. The database is compared too, since two of them may hold tables of
      // the same name.
      joined = std::string_view(fields[i].table, fields[i].table_length) !=
                   std::string_view(first_table->table, first_table->table_length) ||
               std::string_view(fields[i].db, fields[i].db_length) !=
                   std::string_view(first_table->db, first_table->db_length);
    }
  }
  if (joined) {
    // The columns of the first table become read-only too. Their origin, set above, is kept.
    for (ResultColumn& column : columns_) {
      column.detached = true;
      column.editability = Editability::Readonly;
    }
  }
}

void MyRowDecoder::add_bytes(ResultRows& rows, std::size_t column, std::string_view bytes) const {
  switch (forms_[column]) {
    case MyCellForm::Int: {
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
      // The number must take up the whole cell and fit the type; otherwise the cell is shown as
      // the server's text.
      if (ec == std::errc() && end == bytes.data() + bytes.size()) return add_signed(rows, value);
      return add_number_text(rows, bytes);
    }
    case MyCellForm::UInt:
    case MyCellForm::Year: {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
      // Leading zeros are lost here: a ZEROFILL cell 00042 is added as 42.
      if (ec == std::errc() && end == bytes.data() + bytes.size()) return add_integer(rows, column, value);
      return add_number_text(rows, bytes);
    }
    case MyCellForm::Float:
    case MyCellForm::Double: {
      double value = 0;
      const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
      if (ec == std::errc() && end == bytes.data() + bytes.size()) return rows.add_double(value);
      return add_number_text(rows, bytes);
    }
    case MyCellForm::Bit: {
      // The bits arrive as big-endian bytes in both protocols.
      std::uint64_t value = 0;
      // The bytes 0x01 0x02 give 258. The cast matters where char is signed: a byte from 0x80 up
      // would otherwise be sign-extended and set all the higher bits.
      for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
      return add_integer(rows, column, value);
    }
    case MyCellForm::Decimal:
      // Kept as the server's digits: a double could round the value and would drop trailing zeros.
      return add_number_text(rows, bytes);
    case MyCellForm::Temporal:
      return add_temporal(rows, bytes);
    case MyCellForm::Bytes:
      // my_bind decodes this form again for a binary column, so the two must change together.
      return rows.add_text(
          base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    case MyCellForm::Json:
      // A document with a number a double would change (an integer past 2^53, more digits than a
      // double keeps) would be shown, and saved back, changed, and a string given for a JSON column
      // is the document's text: such documents are shown as the server's text.
      if (!is_valid_utf8(bytes)) return rows.add_null();
      // Compacting drops only layout from documents whose numbers survive; the others keep the
      // server's text in full.
      if (json_cell_shown_as_value(bytes)) return rows.add_compacted_json_text(bytes);
      return rows.add_text(bytes);
    case MyCellForm::Text:
      break;
  }
  // Reached by the Text form through its break. Text that is not valid UTF-8 becomes a null cell.
  if (is_valid_utf8(bytes)) return rows.add_text(bytes);
  rows.add_null();
}

// The form decides how the 64 bits are read. For an Int column the caller must have sign-extended
// a negative value: all 64 bits set is -1, while a 16-bit 0xFFFF passed as it is would read as
// 65535.
void MyRowDecoder::add_integer(ResultRows& rows, std::size_t column, std::uint64_t bits) const {
  switch (forms_[column]) {
    case MyCellForm::Int:
      return add_signed(rows, static_cast<std::int64_t>(bits));
    case MyCellForm::Bit:
      // BIT(1) is a truth value; a wider BIT is a number, or text past 2^53 - 1.
      if (bit_widths_[column] == 1) return rows.add_bool(bits != 0);
      return add_unsigned(rows, bits);
    case MyCellForm::Year:
      return rows.add_int(static_cast<std::int64_t>(bits));
    default:
      return add_unsigned(rows, bits);
  }
}

void MyRowDecoder::add_float(ResultRows& rows, float value) const {
  // The float's own shortest digits, read back as a double: 1.1f shows as 1.1, as the server
  // writes it in the text protocol.
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // Plain widening, which turns 1.1f into about 1.10000002, is left only as the fallback if the
  // digits cannot be written.
  double widened = value;
  if (ec == std::errc()) std::from_chars(text, end, widened);
  rows.add_double(widened);
}

// Needs no detour through digits, since the value already has the width of the cell.
void MyRowDecoder::add_double(ResultRows& rows, double value) const { rows.add_double(value); }

}  // namespace quillmere
