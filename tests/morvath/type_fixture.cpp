/*
 * Holds a table of column types, each with its type bytes, one value in wire form and the value a
 * client must decode from it, and assembles the whole table into a single response. The builder
 * walks the table twice, first for the column descriptions and then for the row, so table order
 * decides which value belongs to which column. The column count and the null bitmap follow the
 * size of the table.
 */
#include "morvath/type_fixture.h"

#include "morvath/wire/text.h"

using namespace morvath;

const std::vector<TypeCase>& type_cases() {
  // Built once on the first call and then shared by reference. Multi-byte numbers are low byte
  // first: in smallmoney, 40E20100 is 0x0001E240, which is 123456. The eight-byte money types put
  // the high half in front, so 123456 becomes 00000000 40E20100. In nvarcharmax the total of 6
  // bytes is followed by chunks of 4 and 2 bytes and a zero-length chunk that ends the value,
  // giving "abc".
  static const std::vector<TypeCase> cases = {
      {"int4", "38", "2A000000", TdsColumnType::Int4, TdsValue::i32(42)},
      {"bigintn", "26 08", "08 FEFFFFFFFFFFFFFF", TdsColumnType::Intn, TdsValue::i64(-2)},
      {"tinyint", "30", "FF", TdsColumnType::Int1, TdsValue::u8(255)},
      {"smallint", "34", "FEFF", TdsColumnType::Int2, TdsValue::i16(-2)},
      {"nvarchar", "E7 2800 0904D00034", "0400 6800E900", TdsColumnType::NVarchar,
       TdsValue::string("h\xC3\xA9")},
      {"varchar1252", "A7 0A00 0904D00034", "0200 63E9", TdsColumnType::BigVarChar,
       TdsValue::string("c\xC3\xA9")},
      {"varcharutf8", "A7 0A00 09040004 00", "0300 C3A9FF", TdsColumnType::BigVarChar,
       TdsValue::string("\xC3\xA9\xEF\xBF\xBD")},
      {"varchar1251", "A7 0A00 1904D00000", "0100 E0", TdsColumnType::BigVarChar,
       TdsValue::string("\xD0\xB0")},
      {"moneyn", "6E 08", "08 00000000 40E20100", TdsColumnType::Money, TdsValue::money(123456)},
      {"money", "3C", "FFFFFFFF C01DFEFF", TdsColumnType::Money, TdsValue::money(-123456)},
      {"smallmoney", "7A", "40E20100", TdsColumnType::Money4, TdsValue::money(123456)},
      {"guid", "24 10", "10 67452301AB89EFCD0123456789ABCDEF", TdsColumnType::Guid,
       TdsValue::guid(
           {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})},
      {"decimal", "6A 11 12 02", "11 01 3930 0000000000000000000000000000", TdsColumnType::Decimaln,
       TdsValue::numeric(12345, 2)},
      {"numeric_neg", "6C 05 09 00", "05 00 07000000", TdsColumnType::Numericn, TdsValue::numeric(-7, 0)},
      {"datetime2", "2A 07", "08 0000000000 010000", TdsColumnType::Datetime2,
       TdsValue::datetime2({1, {0, 7}})},
      {"nvarcharmax", "E7 FFFF 0904D00034", "0600000000000000 04000000 61006200 02000000 6300 00000000",
       TdsColumnType::NVarchar, TdsValue::string("abc")},
      {"bitn", "68 01", "01 01", TdsColumnType::Bitn, TdsValue::bit(true)},
      {"bit", "32", "00", TdsColumnType::Bit, TdsValue::bit(false)},
      {"floatn", "6D 08", "08 000000000000F83F", TdsColumnType::Floatn, TdsValue::f64(1.5)},
      {"real", "3B", "0000C03F", TdsColumnType::Float4, TdsValue::f32(1.5f)},
      {"float", "3E", "000000000000F0BF", TdsColumnType::Float8, TdsValue::f64(-1.0)},
      {"date", "28", "03 0A0000", TdsColumnType::Daten, TdsValue::date(10)},
      {"dto", "2B 07", "0A 0000000000 010000 3C00", TdsColumnType::DatetimeOffsetn,
       TdsValue::datetimeoffset({{1, {0, 7}}, 60})},
      {"varbinary", "A5 0A00", "0200 DEAD", TdsColumnType::BigVarBin,
       TdsValue::binary(std::vector<uint8_t>{0xDE, 0xAD})},
      {"binary", "AD 0200", "0200 BEEF", TdsColumnType::BigBinary,
       TdsValue::binary(std::vector<uint8_t>{0xBE, 0xEF})},
      {"char", "AF 0300 0904D00034", "0300 78797A", TdsColumnType::BigChar, TdsValue::string("xyz")},
      {"nchar", "EF 0200 0904D00034", "0200 7A00", TdsColumnType::NChar, TdsValue::string("z")},
      {"text", "23 FFFFFF7F 0904D00034 01 0100 7400",
       "10 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA 0000000000000000 03000000 78797A", TdsColumnType::Text,
       TdsValue::string("xyz")},
      {"ntext", "63 FEFFFF7F 0904D00034 00",
       "10 BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB 0000000000000000 02000000 7900", TdsColumnType::NText,
       TdsValue::string("y")},
      {"image", "22 FFFFFF7F 00", "10 CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC 0000000000000000 01000000 01",
       TdsColumnType::Image, TdsValue::binary(std::vector<uint8_t>{0x01})},
      {"xml", "F1 00", "FEFFFFFFFFFFFFFF 08000000 3C0061002F003E00 00000000", TdsColumnType::Xml,
       TdsValue::xml("<a/>")},
      {"variant", "62 501F0000", "06000000 38 00 05000000", TdsColumnType::SSVariant,
       TdsValue::binary(std::vector<uint8_t>{0x38, 0x00, 0x05, 0x00, 0x00, 0x00})},
      {"datetimen", "6F 08", "08 02000000 2C010000", TdsColumnType::Datetimen, TdsValue::datetime({2, 300})},
      {"smalldatetime", "3A", "0100 3C00", TdsColumnType::Datetime4, TdsValue::smalldatetime({1, 60})},
      {"datetime", "3D", "FFFFFFFF 00000000", TdsColumnType::Datetime, TdsValue::datetime({-1, 0})},
      {"time", "29 07", "05 8096980000", TdsColumnType::Timen, TdsValue::time({10000000, 7})},
      {"time0", "29 00", "03 010000", TdsColumnType::Timen, TdsValue::time({1, 0})},
      {"udt", "F0 FFFF 00 00 01 6700 0000", "0100000000000000 01000000 05 00000000", TdsColumnType::Udt,
       TdsValue::binary(std::vector<uint8_t>{0x05})},
      {"nulltype", "1F", "", TdsColumnType::Null, TdsValue::null_of(TdsValueKind::String)},
  };
  return cases;
}

std::vector<uint8_t> type_fixture_response() {
  const auto& cases = type_cases();
  // The column count is two bytes, low byte first, and the high byte is fixed at zero, so the
  // table can hold at most 255 cases. A 256th would wrap the count to 0.
  std::vector<uint8_t> out = {0x81, static_cast<uint8_t>(cases.size()), 0x00};
  for (const auto& c : cases) {
    out.insert(out.end(), {0, 0, 0, 0, 0x09, 0x00});  // user type, flags (nullable)
    auto ti = hex(c.type_info);
    out.insert(out.end(), ti.begin(), ti.end());
    std::vector<uint8_t> name;
    append_utf16le(name, c.name);
    // The length counts UTF-16 units, not bytes: "int4" takes 8 bytes and is written as 4. It has
    // one byte, so a name can have at most 255 units.
    out.push_back(static_cast<uint8_t>(name.size() / 2));
    out.insert(out.end(), name.begin(), name.end());
  }
  out.push_back(0xD1);
  // A row names no columns, so the values must follow in the same order as the descriptions above.
  for (const auto& c : cases) {
    auto v = hex(c.value);
    out.insert(out.end(), v.begin(), v.end());
  }
  out.push_back(0xD2);
  // One bit per column, rounded up to whole bytes, with a set bit meaning NULL: 39 columns give
  // (39 + 7) / 8 = 5 bytes. No value bytes follow, because every column is NULL. The spare 40th
  // bit is set too.
  for (size_t i = 0; i < (cases.size() + 7) / 8; ++i) out.push_back(0xFF);
  // The row count is eight bytes, low byte first, and covers both the ROW and the NBCROW.
  auto done = hex("FD 1000 C100 0200000000000000");
  out.insert(out.end(), done.begin(), done.end());
  return out;
}
