/*
 * Turns MySQL column values into result cells and bound values into column values, and checks both
 * directions. Several tests run the same query twice, once without values and once with a bound
 * one, so that the text and the prepared protocol must agree cell by cell as JSON. Others bind a
 * shown value again and let the server compare it or print it with HEX, so a decoding mistake
 * cannot hide an encoding one. The last two tests use no fixture: one feeds raw bytes through a
 * MyRowDecoder into ResultRows, the other compares the DROP text and the refusals a MysqlProvider
 * answers.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/column_descriptor.h"
#include "domain/database/metadata_answer.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "my_fixture.h"
#include "providers/database/mysql/my_row_decoder_internal.h"
#include "support/text/debug_quoted.h"

namespace quillmere {
namespace {

// Adds nothing to the shared fixture; its name groups the tests here, which use the inherited
// provider_, exec and database_.
class MyDecodeTest : public testing::MyProviderTest {};

// One row of every kind the decoder writes down, read through the text protocol (no parameters)
// and the binary one (a bound parameter makes it a prepared statement): the same cells both ways.
TEST_F(MyDecodeTest, EveryTypeReadsTheSameThroughBothProtocols) {
  exec(
      "CREATE TABLE kinds (id INT PRIMARY KEY, d DECIMAL(65,30), u BIGINT UNSIGNED, b1 BIT(1), b9 BIT(9), "
      "j JSON, dt DATETIME(6), y YEAR, e ENUM('small','large'), s SET('a','b','c'), bl BLOB, t TEXT, "
      "big BIGINT, f FLOAT, dbl DOUBLE, zd DATE, tm TIME(3), n INT)");
  // The values sit where a careless conversion would lose something: u is 2^64 - 1, past a signed
  // 64-bit integer, and big is -(2^53 + 1), which a double cannot hold. d has more digits than any
  // double keeps, and b9 needs nine bits, so its value spans two bytes.
  exec(
      "INSERT INTO kinds VALUES (1, '12345678901234567890123456789012345.123456789012345678901234567890', "
      "18446744073709551615, b'1', b'100000001', '{\"a\": [1, 2.5, \"x\"]}', '2024-02-29 13:14:15.123400', "
      "2024, 'large', 'a,c', x'00ff10', 'Grüße 🐘', -9007199254740993, 1.5, 0.1, '0000-00-00', "
      "'-12:30:00.500', NULL)");
  // The column order here is the order of the expected list below, and the column indexes checked
  // at the end count from it too; id is left out, so d is column 0.
  const std::string select =
      "SELECT d, u, b1, b9, j, dt, y, e, s, bl, t, big, f, dbl, zd, tm, n FROM kinds WHERE id = ";
  const QueryResult text = provider_->execute_read(select + "1", {});
  const QueryResult binary = provider_->execute_read(select + "?", {TypedParam{std::int32_t{1}}});
  // Numbers a double could round stay strings (d, u, big), while small ones are JSON numbers.
  // BIT(1) reads as a boolean, but b'100000001' as 256 + 1 = 257. Trailing zeros of fractional
  // seconds go: .123400 becomes .1234 and .500 becomes .5. The bytes 00 FF 10 split into the
  // six-bit groups 0, 15, 60, 16, which Base64 writes as AP8Q.
  const std::vector<Json> expected = {
      "12345678901234567890123456789012345.123456789012345678901234567890",
      "18446744073709551615",
      true,
      257,
      Json::parse(R"({"a":[1,2.5,"x"]})"),
      "2024-02-29 13:14:15.1234",
      2024,
      "large",
      "a,c",
      "AP8Q",
      "Grüße 🐘",
      "-9007199254740993",
      1.5,
      0.1,
      "0000-00-00",
      "-12:30:00.5",
      nullptr,
  };
  // These two must stop the test on failure, since the loop below reads row 0 of both results.
  ASSERT_EQ(text.rows.size(), 1u);
  ASSERT_EQ(binary.rows.size(), 1u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(text.rows.cell_json(0, i), expected[i]) << "text protocol, column " << text.columns[i].name;
    EXPECT_EQ(binary.rows.cell_json(0, i), expected[i])
        << "binary protocol, column " << binary.columns[i].name;
  }
  // The descriptions must agree as well as the cells. Columns 1, 4 and 9 are u, j and bl.
  EXPECT_EQ(text.columns, binary.columns);
  EXPECT_EQ(text.columns[1].type, "BIGINT UNSIGNED");
  EXPECT_EQ(text.columns[4].type, "JSON");
  EXPECT_EQ(text.columns[9].kind, ParamKind::Bytes);
}

// Two rows of every kind, many thousand times, each with a long document: read as a result whose
// rows are decoded while later ones arrive (no values) and as a prepared statement's, whose long
// values are fetched again into grown buffers, the cells are the same.
TEST_F(MyDecodeTest, EveryTypeInALongResultReadsTheSameThroughBothProtocols) {
  exec(
      "CREATE TABLE long_kinds (id INT PRIMARY KEY, d DECIMAL(65,30), u BIGINT UNSIGNED, b1 BIT(1), "
      "b9 BIT(9), j JSON, dt DATETIME(6), y YEAR, e ENUM('small','large'), s SET('a','b','c'), bl BLOB, "
      "t TEXT, big BIGINT, f FLOAT, dbl DOUBLE, zd DATE, tm TIME(3), ts TIMESTAMP(6) NULL, n INT)");
  // Row 1 holds extremes and characters that need escaping; row 2 holds zeros, nulls and empty
  // values, which must not be confused with each other. The JSON text passes through three levels
  // of escaping: the C++ literal gives a\\"b\\n, the SQL string turns that into a\"b\n, and JSON
  // reads it as a, a quote, b and a newline.
  exec(
      "INSERT INTO long_kinds VALUES (1, '-1.5', 18446744073709551615, b'1', b'100000001', "
      "'{\"k\": \"a\\\\\"b\\\\n\", \"n\": [1, 2.5e300]}', '0001-01-01 00:00:00.000001', 1901, 'small', '', "
      "x'00ff10', 'tab\\tquote\"back\\\\slash\\n\\0', -1, 3.4e38, -1.7976931348623157e308, '9999-12-31', "
      "'838:59:59', '2038-01-19 03:14:07.999999', NULL), (2, NULL, 0, b'0', b'0', 'null', '0000-00-00 "
      "00:00:00', 0000, NULL, 'a,b,c', x'', '', 0, 0, 0, '1000-01-01', '-838:59:59.999', NULL, 7)");
  // A long document in each row makes decoding slower than the server's sending.
  exec(
      "UPDATE long_kinds SET j = JSON_SET(j, '$.long', (SELECT JSON_ARRAYAGG(seq / 8) FROM seq_1_to_400)) "
      "WHERE id = 1");
  // Joining 2 rows with 20000 sequence numbers gives the 40000 rows expected below. Ordering by
  // a.seq and then k.id fixes one order for both reads; without it the two texts could differ
  // though the cells were right.
  const std::string select =
      "SELECT k.* , a.seq FROM long_kinds k JOIN seq_1_to_20000 a ORDER BY a.seq, k.id";
  const QueryResult text = provider_->execute_read(select, {});
  // The condition a.seq > 0 holds for each row of the sequence; it is there to carry a bound
  // value, which makes this a prepared statement.
  const QueryResult binary = provider_->execute_read(
      "SELECT k.* , a.seq FROM long_kinds k JOIN seq_1_to_20000 a WHERE a.seq > ? ORDER BY a.seq, k.id",
      {TypedParam{std::int32_t{0}}});
  ASSERT_EQ(text.rows.size(), 40000u);
  ASSERT_EQ(binary.rows.size(), 40000u);
  std::string text_cells, binary_cells;
  text.rows.append_json_text(text_cells);
  binary.rows.append_json_text(binary_cells);
  // Compared with EXPECT_TRUE so that a mismatch does not print both very long texts; the message
  // shows just j, column 5, of the first row.
  EXPECT_TRUE(text_cells == binary_cells) << text.rows.cell_json(0, 5) << " " << binary.rows.cell_json(0, 5);
  EXPECT_EQ(text.columns, binary.columns);
}

// A FLOAT reads as the shortest text that gives the stored float back, through either protocol
// and as a page or a stream (the text protocol alone writes six digits: 16777216 as 16777200), and
// that value saved back stores the same float.
TEST_F(MyDecodeTest, AFloatReadsAsTheFloatStoredAndSavesBackUnchanged) {
  exec("CREATE TABLE floats (id INT PRIMARY KEY, f FLOAT, g FLOAT UNSIGNED, copy FLOAT)");
  // These are edges of the float range: the largest finite value, 2^24 where whole numbers stop
  // being exact, the smallest normal value, and the smallest subnormal with a minus sign. The rest
  // are ordinary fractions that binary cannot hold exactly.
  exec(
      "INSERT INTO floats (id, f, g) VALUES (1, 3.4028234663852886e38, 0.1), (2, 16777216, "
      "1.1754943508222875e-38),"
      " (3, -1.4e-45, 3.1415927), (4, 0.1, 123456.79)");
  // Cells are compared as doubles, so a float merely widened would fail: 0.1 would come out as
  // 0.10000000149011612. The stored -1.4e-45 is expected as -1e-45, the shortest text that still
  // leads back to the same float.
  const std::vector<std::vector<Json>> expected = {
      {1, 3.4028235e38, 0.1}, {2, 16777216.0, 1.1754944e-38}, {3, -1e-45, 3.1415927}, {4, 0.1, 123456.79}};
  // Turns a result into plain rows of id, f and g, so that whole results compare with one
  // EXPECT_EQ whichever call produced them.
  const auto cells = [](const QueryResult& result) {
    std::vector<std::vector<Json>> rows;
    for (std::size_t r = 0; r < result.rows.size(); ++r)
      rows.push_back({result.rows.cell_json(r, 0), result.rows.cell_json(r, 1), result.rows.cell_json(r, 2)});
    return rows;
  };
  const std::string select = "SELECT id, f, g FROM floats";
  EXPECT_EQ(cells(provider_->execute_read(select + " ORDER BY id", {})), expected);
  EXPECT_EQ(
      cells(provider_->execute_read(select + " WHERE id > ? ORDER BY id", {TypedParam{std::int32_t{0}}})),
      expected);
  EXPECT_EQ(cells(provider_->execute_read_with_pagination(select + " ORDER BY id", {}, 10, 0)), expected);
  std::vector<std::vector<Json>> streamed;
  // Rows are appended across callbacks, so the comparison depends on their order and values and
  // not on where the chunks are cut.
  provider_->execute_read_streaming(
      select + " ORDER BY id", {}, 2,
      [&](QueryResult chunk) {
        for (auto& row : cells(chunk)) streamed.push_back(std::move(row));
      },
      std::nullopt);
  EXPECT_EQ(streamed, expected);
  // Narrowing the expected double back to float must give the stored bits, which is what makes the
  // shortest text enough for saving.
  for (const auto& row : expected) {
    provider_->execute_write("UPDATE floats SET copy = ? WHERE id = ?",
                             {TypedParam{row[1].get<float>()}, TypedParam{row[0].get<std::int32_t>()}});
  }
  // The server makes the comparison, so decoding plays no part in it. A row whose copy stayed NULL
  // would not match either, so 4 means each of the four updates arrived exactly.
  const QueryResult same = provider_->execute_read("SELECT COUNT(*) FROM floats WHERE copy = f", {});
  EXPECT_EQ(same.rows.cell_json(0, 0), 4);
}

// Bound values of each kind arrive as the column's value.
TEST_F(MyDecodeTest, BoundValuesReadBackAsTheyWereSent) {
  exec("CREATE TABLE bound (d DECIMAL(20,4), dt DATETIME(6), day DATE, bl BLOB, j JSON, t TEXT)");
  using namespace std::chrono;
  // 250 microseconds is .000250 in a DATETIME(6), which reads back below as .00025. It also needs
  // the leading zeros kept: dropping them would give .25, a thousand times as much.
  const auto at = local_days(year(2024) / 3 / 1) + hours(5) + microseconds(250);
  provider_->execute_write(
      "INSERT INTO bound VALUES (?, ?, ?, ?, ?, ?)",
      {TypedParam{ParamDecimal{"-1234567890123456.5"}}, TypedParam{ParamDatetime{at, std::nullopt}},
       TypedParam{ParamDate{year(1999) / 12 / 31}}, TypedParam{ParamBytes{{0, 1, 255}}},
       TypedParam{ParamJson{Json{{"k", 1}}}}, TypedParam{std::string("it's")}});
  // The DECIMAL(20,4) column pads the sent .5 to .5000, and that scale is kept in the cell, unlike
  // the zeros of fractional seconds. The bytes 0, 1, 255 form the six-bit groups 0, 0, 7, 63,
  // giving AAH/.
  const QueryResult rows = provider_->execute_read("SELECT * FROM bound", {});
  EXPECT_EQ(rows.rows.cell_json(0, 0), "-1234567890123456.5000");
  EXPECT_EQ(rows.rows.cell_json(0, 1), "2024-03-01 05:00:00.00025");
  EXPECT_EQ(rows.rows.cell_json(0, 2), "1999-12-31");
  EXPECT_EQ(rows.rows.cell_json(0, 3), "AAH/");
  EXPECT_EQ(rows.rows.cell_json(0, 4), (Json{{"k", 1}}));
  EXPECT_EQ(rows.rows.cell_json(0, 5), "it's");
}

// A cell shows bytes as Base64; a text bound to a binary column is read back from that form, so the
// shown value saves back unchanged.
TEST_F(MyDecodeTest, Base64TextBoundToABinaryColumnSavesTheBytes) {
  exec("CREATE TABLE bin (b VARBINARY(16))");
  // Built by hand with just a name and the kind Bytes; the kind is what sets this text apart from
  // text meant for a text column.
  auto descriptor = std::make_shared<ColumnDescriptor>();
  descriptor->column.name = "b";
  descriptor->column.kind = ParamKind::Bytes;
  const ParamDescriptors descriptors{descriptor};
  provider_->execute_write_with_param_types("INSERT INTO bin VALUES (?)", {TypedParam{std::string("AP8Q")}},
                                            descriptors);
  // A space and an exclamation mark are not Base64 characters, so this text is stored as its own
  // 11 bytes instead of being refused.
  provider_->execute_write_with_param_types("INSERT INTO bin VALUES (?)",
                                            {TypedParam{std::string("not base64!")}}, descriptors);
  // HEX shows the stored bytes as text, without the Base64 form under test. Sorting by b puts the
  // value starting with 00 before the one starting with 6E.
  const QueryResult rows = provider_->execute_read("SELECT HEX(b) FROM bin ORDER BY b", {});
  EXPECT_EQ(rows.rows.cell_json(0, 0), "00FF10");
  EXPECT_EQ(rows.rows.cell_json(1, 0), "6E6F742062617365363421");
}

// Each value as the grid shows it, saved back through the table's own column descriptors.
TEST_F(MyDecodeTest, BitValuesSaveBackUnchangedAndSpatialOnesAreReadOnly) {
  exec("CREATE TABLE kinds (id INT PRIMARY KEY, b BIT(64), g GEOMETRY)");
  // All 64 bits set does not fit a signed 64-bit integer, and 18014398509481985 is 2^54 + 1, which
  // a double would round. The value 5 stands for those that fit anywhere.
  exec(
      "INSERT INTO kinds VALUES (1, b'1111111111111111111111111111111111111111111111111111111111111111', "
      "POINT(1, 2)), (2, b'101', NULL), (3, 18014398509481985, NULL)");
  const MetadataAnswer<ColumnDescriptor> answer = provider_->load_column_descriptors(database_, "kinds");
  ASSERT_TRUE(answer.is_found());
  // Keeps a copy of the descriptor for b, since the parameters below take shared pointers; it
  // stays null if the table's answer has no such column, and the test then stops.
  std::shared_ptr<const ColumnDescriptor> bit;
  for (const ColumnDescriptor& descriptor : answer.items) {
    if (descriptor.column.name == "b") bit = std::make_shared<ColumnDescriptor>(descriptor);
    if (descriptor.column.name == "g") {
      EXPECT_EQ(descriptor.column.editability, Editability::Readonly);
    }
  }
  ASSERT_TRUE(bit);
  const QueryResult shown = provider_->execute_read("SELECT id, b, g FROM kinds ORDER BY id", {});
  EXPECT_EQ(shown.columns[2].editability, Editability::Readonly);
  // Taken before any write as one string in id order, so a single comparison at the end covers the
  // three rows.
  const std::string before = provider_->execute_read("SELECT GROUP_CONCAT(HEX(b) ORDER BY id) FROM kinds", {})
                                 .rows.cell_json(0, 0)
                                 .get<std::string>();
  for (std::size_t row = 0; row < shown.rows.size(); ++row) {
    const Json value = shown.rows.cell_json(row, 1);
    // A BIT cell may be a string or a number, depending on its value, and each is bound in the
    // form it was shown in. Binding the string form as a number could lose bits.
    const TypedParam param = value.is_string()
                                 ? TypedParam{value.get<std::string>()}
                                 : TypedParam{static_cast<std::int64_t>(value.get<std::int64_t>())};
    // The list needs one entry per parameter, so the id gets a null descriptor. The value written
    // equals the one already stored, yet 1 is expected: the count is of rows matched, not of rows
    // changed. Rows are ordered by id from 1, so row 0 is id 1.
    EXPECT_EQ(provider_->execute_write_with_param_types(
                  "UPDATE kinds SET b = ? WHERE id = ?",
                  {param, TypedParam{static_cast<std::int32_t>(row + 1)}}, {bit, nullptr}),
              1u)
        << value.dump();
  }
  EXPECT_EQ(
      provider_->execute_read("SELECT GROUP_CONCAT(HEX(b) ORDER BY id) FROM kinds", {}).rows.cell_json(0, 0),
      before);
}

// A result long enough that room for its rows is reserved ahead, more than once, reads every
// cell as it was sent through both protocols.
TEST_F(MyDecodeTest, LongResultsKeepEveryCell) {
  constexpr int kRows = 40000;
  // For seq 10 the row is 10, xxx10 (10 % 7 = 3) and null, as 10 is a multiple of 5; for seq 9 it
  // is 9, xx9 and 2.2500. Changing lengths and scattered nulls make a cell that slipped to a
  // neighbouring place show up.
  const std::string select =
      "SELECT seq, CONCAT(REPEAT('x', seq % 7), seq), IF(seq % 5 = 0, NULL, seq / 4) "
      "FROM seq_1_to_" +
      std::to_string(kRows);
  const QueryResult text = provider_->execute_read(select, {});
  const QueryResult binary =
      provider_->execute_read(select + " WHERE seq > ?", {TypedParam{std::int32_t{0}}});
  for (const QueryResult* result : {&text, &binary}) {
    ASSERT_EQ(result->rows.size(), static_cast<std::size_t>(kRows));
    int wrong = 0;
    // Stops after five wrong rows in each result, so that one systematic error does not print tens
    // of thousands of failures.
    for (int row = 0; row < kRows && wrong < 5; ++row) {
      const int seq = row + 1;
      const Json expected_text = std::string(seq % 7, 'x') + std::to_string(seq);
      // SQL division gives a decimal with four places here, so the cell is a string such as
      // 2.2500. Quarters are exact in a double, so formatting adds no rounding of its own.
      const Json quarter = seq % 5 == 0 ? Json(nullptr) : Json(fmt::format("{:.4f}", seq / 4.0));
      if (result->rows.cell_json(row, 0) != seq || result->rows.cell_json(row, 1) != expected_text ||
          result->rows.cell_json(row, 2) != quarter) {
        ADD_FAILURE() << "row " << row << ": " << result->rows.cell_json(row, 1) << " "
                      << result->rows.cell_json(row, 2);
        ++wrong;
      }
    }
  }
}

// Text cells are strict UTF-8 wherever the first byte past ASCII falls (inside or after a run of
// eight ASCII bytes, or in the last bytes); a cell that is not becomes null.
TEST(MyRowDecoderText, CellsThatAreNotUtf8ReadAsNull) {
  // A hand-made field stands in for a server's column description, so any bytes can be tried,
  // including ones a server might refuse to store.
  MYSQL_FIELD field{};
  field.type = MYSQL_TYPE_VAR_STRING;
  field.charsetnr = 45;  // utf8mb4_general_ci
  const MyRowDecoder decoder(&field, 1);
  // Two literals are split after a hex escape because C++ would read a following hex digit, such
  // as 8 or a, as part of the escape. The prefixes move the first non-ASCII byte around the
  // eight-byte boundary: after 12345678 it starts a new run, after 1234567 it is the last byte of
  // one. A lone \xC3 at the end is a two-byte character cut short.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii, longer than eight bytes", true},
      {"12345678\xC3\xBC", true},
      {"1234567\xC3\xBC"
       "8",
       true},
      {"\xF0\x9F\x90\x98 and more ascii after", true},
      {"12345678\xC3", false},
      {"12345678901234\xFF", false},
      {"1234567\x80"
       "abcdefgh",
       false},
      {"abc\xC0\xAF", false},                   // an overlong form
      {"abcdefghijklmnop\xED\xA0\x80", false},  // a surrogate
  };
  for (const auto& [bytes, valid] : cases) {
    ResultRows rows;
    decoder.add_bytes(rows, 0, bytes);
    rows.end_row();
    // The whole cell becomes null, not just the bad bytes. The message quotes the bytes because a
    // raw invalid sequence would not print readably.
    EXPECT_EQ(rows.cell_json(0, 0), valid ? Json(bytes) : Json(nullptr)) << debug_quoted(bytes);
  }
}

// No statement is run: drop_object answers the SQL as a list of texts, so a default configuration
// is enough. A kind MySQL lacks must throw, with the kind's name in the message.
TEST(MyStatements, DropRefusesKindsMysqlDoesNotHave) {
  MysqlProvider provider{ProviderConnectionConfig{}};
  for (const auto& [type, name] : {std::pair{DropObjectType::MaterializedView, "materialized_view"},
                                   std::pair{DropObjectType::Collection, "collection"}}) {
    try {
      provider.drop_object("shop", "x", type, std::nullopt);
      ADD_FAILURE() << name;
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "VALID_001");
      EXPECT_EQ(error.message(), std::string("MySQL cannot drop object of type '") + name + "'");
    }
  }
  // A supported kind gives one statement, with schema and name each in backticks and IF EXISTS, so
  // dropping a missing table is no error.
  EXPECT_EQ(provider.drop_object("shop", "items", DropObjectType::Table, std::nullopt),
            std::vector<std::string>{"DROP TABLE IF EXISTS `shop`.`items`"});
}

}  // namespace
}  // namespace quillmere
