/*
 * Checks the reading of ClickHouse replies in two forms: a whole JSONCompact body, which
 * `JsonCompactReader` turns into one result, and a stream of lines, which `ClickHouseStreamReader`
 * hands to a callback in batches. Both readers take bytes through `feed` and must be closed with
 * `finish`, which delivers what is left or reports a body that ended early. Most tests cut the
 * same body at different places, since network pieces may end anywhere and must not change the
 * outcome. Further tests change bodies at random, lower the value cap, and check the helpers for
 * hex and numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/byte_exact_read.h"
#include "providers/database/clickhouse/provider/compact_reader.h"
#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/result_decode.h"
#include "providers/database/clickhouse/provider/stream_reader.h"
#include "providers/database/runtime/result_text.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

// All 64 bits set, the largest possible cap, so no body here can reach it.
constexpr std::uint64_t kNoCap = ~std::uint64_t{0};

// The body fed in pieces of `piece` bytes.
QueryResult decode_in_pieces(std::string_view body, std::size_t piece,
                             std::uint64_t max_value_bytes = kNoCap) {
  ResultRows rows;
  ClickHouseResultTarget target(rows);
  JsonCompactReader reader(target, max_value_bytes);
  // `substr` shortens the last piece by itself. `piece` must be at least 1, or the loop would not
  // move forward.
  for (std::size_t i = 0; i < body.size(); i += piece) reader.feed(body.substr(i, piece));
  // Must come before the batch is taken, since a body that was cut off may be noticed only here.
  reader.finish();
  return target.batch(std::move(rows), 0);
}

// The body whole, and cut anywhere (every token split at some border): the same result.
QueryResult decode(std::string_view body) {
  QueryResult whole = decode_in_pieces(body, std::max<std::size_t>(body.size(), 1));
  // Pieces of one byte split every token and every multi-byte character; 2 and 7 put the borders
  // in other places.
  for (std::size_t piece : {1, 2, 7}) EXPECT_EQ(decode_in_pieces(body, piece), whole) << piece;
  return whole;
}

TEST(ClickHouseDecode, KeepsNumberTextsOfWideColumns) {
  const QueryResult result =
      decode(R"j({"meta":[{"name":"d","type":"Decimal(18, 4)"},{"name":"id","type":"UInt64"},
    {"name":"u32","type":"UInt32"},{"name":"u8","type":"UInt8"},{"name":"a","type":"Array(Decimal(9, 2))"},
    {"name":"f","type":"Float64"},{"name":"Name","type":"Nullable(String)"},{"name":"dt","type":"DateTime"}],
    "data":[[12345678901234.5678, "18446744073709551615", 7, 7, [1.50,{"k":[2.10]}], 0.1, null, 5]],
    "rows":1,"statistics":{"elapsed":0.1}})j");
  ASSERT_EQ(result.columns.size(), 8u);
  ASSERT_EQ(result.rows.size(), 1u);
  // Decimal, UInt64, UInt32 and DateTime cells come out as text, while UInt8 and Float64 stay
  // numbers. The text keeps every digit: a double cannot hold 18446744073709551615 exactly.
  EXPECT_EQ(result.rows.cell_json(0, 0), "12345678901234.5678");
  EXPECT_EQ(result.rows.cell_json(0, 1), "18446744073709551615");
  EXPECT_EQ(result.rows.cell_json(0, 2), "7");
  EXPECT_EQ(result.rows.cell_json(0, 3), 7);
  // The array is kept as its raw text, since reading its items as numbers would turn 1.50 into
  // 1.5.
  EXPECT_EQ(result.rows.cell(0, 4).text, R"([1.50,{"k":[2.10]}])");
  EXPECT_EQ(result.rows.cell_json(0, 5), 0.1);
  EXPECT_TRUE(result.rows.cell_json(0, 6).is_null());
  EXPECT_EQ(result.rows.cell_json(0, 7), "5");
  EXPECT_TRUE(result.columns[1].primary_key);
  EXPECT_EQ(result.columns[1].editability, Editability::Readonly);
  EXPECT_TRUE(result.columns[6].nullable);
  EXPECT_EQ(result.columns[4].kind, std::nullopt);
  EXPECT_EQ(result.columns[0].native_type_name, "Decimal(18, 4)");
  // The row key is the value of the "id" column, which was marked as a key by its name.
  EXPECT_THAT(result.row_keys, ::testing::ElementsAre("18446744073709551615"));
  EXPECT_EQ(result.total_rows, 1u);
}

TEST(ClickHouseDecode, ToleratesOddShapes) {
  // A blank body and a body that is not an object give an empty result, not an error.
  EXPECT_TRUE(decode("  \n").columns.empty());
  EXPECT_TRUE(decode("[1,2]").columns.empty());
  // The data comes before the column list here, so cells arrive before their types are known. The
  // result must equal that of the usual order.
  const QueryResult odd = decode(R"({"data":[[1,2,3], 5, {"x":1}], "meta":[{"name":"id"}, 3]})");
  EXPECT_EQ(decode(R"({"meta":[{"name":"id"}, 3],"data":[[1,2,3], 5, {"x":1}]})"), odd);
  // The stray 3 in the column list still counts as a column, with an empty name and the type
  // String, so that positions stay aligned with the cells.
  ASSERT_EQ(odd.columns.size(), 2u);
  EXPECT_EQ(odd.columns[1].name, "");
  EXPECT_EQ(odd.columns[1].type, "String");
  ASSERT_EQ(odd.rows.size(), 3u);
  // The third cell has no column and is dropped. The bare 5 still makes a row, whose first cell is
  // null.
  EXPECT_EQ(odd.rows.cell_count(0), 2u);
  EXPECT_TRUE(odd.rows.cell_json(1, 0).is_null());
  try {
    decode("not json");
    ADD_FAILURE() << "not json was decoded";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::QUERY_001));
    // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(error.message().rfind("Failed to parse ClickHouse JSONCompact response: ", 0), 0u)
        << error.message();
  }
}

// The first row's cells of a one-column body of `type` holding `cell`, as JSON.
Json one_cell(const std::string& type, const std::string& cell) {
  const QueryResult result =
      decode(R"({"meta":[{"name":"c","type":")" + type + R"("}],"data":[[)" + cell + "]]}");
  EXPECT_EQ(result.rows.size(), 1u) << cell;
  // A missing row has already been reported above; returning null avoids reading a cell that is
  // not there.
  return result.rows.empty() ? Json() : result.rows.cell_json(0, 0);
}

TEST(ClickHouseDecode, ReadsEachTokenAsTheJsonReaderDid) {
  const struct {
    std::string type;
    std::string cell;
    Json expected;
  } cases[] = {
      {"String", R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {"String", R"("\u00e9\u4e2d\ud83d\ude00")", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"String", "\"\xC3\xA9 raw\"", "\xC3\xA9 raw"},
      {"String", "-0", "0"},
      {"String", "1.50", "1.50"},
      {"String", "true", "true"},
      {"Int32", "-0", 0},
      {"Int32", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"UInt8", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"Int32", "18446744073709551616", 18446744073709551616.0},
      {"Float64", "1E+2", 100.0},
      {"Float64", "\"nan\"", "NaN"},
      {"Float32", "\"inf\"", "Infinity"},
      {"Nullable(Float64)", "\"-inf\"", "-Infinity"},
      {"String", "\"nan\"", "nan"},
      {"Decimal(38, 2)", "12345678901234567890123456789012345.67", "12345678901234567890123456789012345.67"},
      {"Array(Int8)", "[ -0 , 1 ,{ \"k\" : [ null , true ] } ]", Json::parse(R"([0,1,{"k":[null,true]}])")},
      {"Array(String)", R"(["\u0001", "\/"])", Json::parse(R"(["\u0001","/"])")},
      {"Array(Decimal(38, 2))", "[0.10000000000000000001]", "[0.10000000000000000001]"},
  };
  // `one_cell` goes through `decode`, so every case is also read in small pieces.
  for (const auto& c : cases) EXPECT_EQ(one_cell(c.type, c.cell), c.expected) << c.type << " " << c.cell;
}

TEST(ClickHouseDecode, RefusesWhatIsNotJson) {
  // The cases cover unbalanced or missing punctuation, bad escapes, lone surrogate halves, broken
  // numbers, text after the end and bodies cut short. 1e400 is well-formed JSON, but it is too
  // large for a double, so it needs a Float64 column to be refused.
  const std::string malformed[] = {R"({"meta":[})",
                                   R"({"a":1}})",
                                   R"({"a" 1})",
                                   R"({"data":[[1,]]})",
                                   R"({"data":[["\x"]]})",
                                   R"({"data":[["\ud800"]]})",
                                   R"({"data":[["\udc00"]]})",
                                   R"({"data":[["\u12G4"]]})",
                                   R"({"data":[[tru]]})",
                                   R"({"data":[[01]]})",
                                   R"({"data":[[1.]]})",
                                   R"({"data":[[-]]})",
                                   R"({"data":[[1e]]})",
                                   R"({"data":[[2.5e+]]})",
                                   R"({"data":[[1-2]]})",
                                   R"({"data":[[-.5]]})",
                                   R"({"data":[[1.5.2]]})",
                                   R"j({"meta":[{"name":"c","type":"Float64"}],"data":[[1e400]]})j",
                                   R"({"meta":[]} x)",
                                   R"({"data":[["open)",
                                   R"({"data":)",
                                   "{\"data\":[[1]]}\x01",
                                   "{,}"};
  for (const std::string& body : malformed) {
    for (std::size_t piece : {std::size_t{1}, body.size()}) {
      try {
        decode_in_pieces(body, piece);
        // Adding a failure does not throw, so the loop goes on and reports every body that was
        // wrongly read.
        ADD_FAILURE() << body << " was read";
      } catch (const AppError& error) {
        EXPECT_EQ(error.message().rfind("Failed to parse ClickHouse JSONCompact response: ", 0), 0u)
            << body << ": " << error.message();
      }
    }
  }
}

TEST(ClickHouseDecode, AValuePastTheCapIsRefusedWhateverItsKind) {
  const std::string value_cap =
      "ClickHouse reply holds a value larger than the connection's value cap (8 bytes)";
  const auto body = [](const std::string& cell) {
    return R"({"meta":[{"name":"c","type":"String"}],"data":[[)" + cell + "]]}";
  };
  // Strings are measured after their escapes are read and without quotes: "1234567\n9" counts 9
  // bytes and is refused. Arrays are measured as raw text with brackets and commas: [1,2,34] is 8
  // bytes and just fits, while [1,2,3,4] is 9. The last case shows that a column name is held to
  // the cap as well.
  const struct {
    std::string body;
    bool refused;
  } cases[] = {
      {body(R"("12345678")"), false},
      {body(R"("123456789")"), true},
      {body(R"("1234567\n9")"), true},
      {body("123456789"), true},
      {body("[1,2,3,4]"), true},
      {body("[1,2,34]"), false},
      {R"({"meta":[{"name":"long column name","type":"String"}]})", true},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, c.body.size()}) {
      try {
        decode_in_pieces(c.body, piece, 8);
        // Reached only when nothing was thrown, so a value that should have been refused fails
        // here.
        EXPECT_FALSE(c.refused) << c.body;
      } catch (const AppError& error) {
        EXPECT_TRUE(c.refused) << c.body << ": " << error.message();
        EXPECT_EQ(error.message().rfind(value_cap, 0), 0u) << error.message();
      }
    }
  }
}

TEST(ClickHouseDecode, KeyNamesFollowTheNameRule) {
  // "ID", "user_ID" and "_id" count as keys, so letter case is ignored. "uid" has no underscore
  // before its "id" and "_idx" does not end in it, so neither counts.
  const auto built = build_result_columns(
      {{"ID", "Int32"}, {"user_ID", "Int32"}, {"uid", "Int32"}, {"_idx", "Int32"}, {"_id", "Int32"}});
  std::vector<bool> keys;
  for (const auto& column : built.columns) keys.push_back(column.primary_key);
  EXPECT_EQ(keys, (std::vector<bool>{true, true, false, false, true}));
  ResultRows rows;
  for (int i = 0; i < 3; ++i) {
    rows.add_int(i);
    rows.end_row();
  }
  const auto plain = build_result_columns({{"v", "Int32"}});
  // Without a key column the rows are numbered from the given offset, which keeps keys distinct
  // across batches: three rows after 25 earlier ones get 25, 26 and 27.
  EXPECT_THAT(compute_row_keys(rows, 25, plain.columns), ::testing::ElementsAre("25", "26", "27"));
}

// Each row holds its own running number, one row to a line, to go below the header lines.
std::string rows_text(std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += "[" + std::to_string(i) + ",\"r\"]\n";
  return text;
}

struct Collected {
  std::vector<std::size_t> sizes;
  std::vector<std::string> first_keys;
  // The callback holds `this`, so the object must outlive every reader that uses it and must not
  // be moved meanwhile.
  ChunkCallback callback() {
    return [this](QueryResult chunk) {
      sizes.push_back(chunk.rows.size());
      // An empty batch records "" so that both lists stay the same length.
      first_keys.push_back(chunk.row_keys.empty() ? "" : std::string(chunk.row_keys.front()));
    };
  }
};

// The stream opens with two lines, the names and then the types; rows can follow only after both.
const std::string kHeader = "[\"n\",\"s\"]\n[\"UInt32\",\"String\"]\n";

// Changes a few bytes of `seed` at random (a fixed sequence): replaced, dropped, inserted or
// repeated.
class BodyMutator {
 public:
  std::string changed(std::string body) {
    // Mixes JSON punctuation, escape and number characters with a control byte and bytes above
    // ASCII, so that edits often hit the edges of the grammar. \xFF never occurs in valid UTF-8.
    static const std::string kAlphabet = "[]{},:\"\\u0123456789.eE+-ntrfal \n\x01\xC3\xA9\xFF";
    for (unsigned edits = 1 + next() % 4; edits > 0; --edits) {
      // The remainder needs a body that is not empty. The caller must pass one, and the check at
      // the end of the loop keeps it so between edits.
      const std::size_t at = next() % body.size();
      switch (next() % 4) {
        case 0:
          body[at] = kAlphabet[next() % kAlphabet.size()];
          break;
        case 1:
          body.erase(at, 1 + next() % 8);
          break;
        case 2:
          body.insert(at, 1, kAlphabet[next() % kAlphabet.size()]);
          break;
        default:
          // Repeats up to 15 bytes in place. `substr` makes a copy first, so the body can be
          // inserted into itself.
          body.insert(at, body.substr(at, next() % 16));
          break;
      }
      if (body.empty()) body = "[";
    }
    return body;
  }
  std::size_t piece() { return 1 + next() % 9; }

 private:
  std::uint32_t next() {
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
    // platform and a failing round can be repeated. The low 8 bits are dropped because in this
    // kind of generator they repeat after short periods.
    state_ = state_ * 1103515245u + 12345u;
    return state_ >> 8;
  }
  std::uint32_t state_ = 12345;
};

// Runs `read`; true unless it threw something other than a QUERY_001 AppError.
template <typename Read>
bool reads_or_refuses(const Read& read) {
  try {
    read();
  } catch (const AppError& error) {
    return error.is(AppErrorKind::QUERY_001);
  } catch (...) {
    return false;
  }
  return true;
}

// The hand-written readers meet hostile bodies: a body with bytes changed is read, or refused
// with QUERY_001, whatever its pieces and caps; nothing else escapes.
TEST(ClickHouseReaders, ChangedBodiesAreReadOrRefusedCleanly) {
  const std::string compact =
      R"j({"meta":[{"name":"id","type":"UInt64"},{"name":"s","type":"String"},{"name":"f","type":"Float64"},)j"
      R"j({"name":"a","type":"Array(Tuple(Int8, String))"},{"name":"d","type":"Decimal(9, 2)"}],)j"
      R"j("data":[["1","a\"\\\u00e9\ud83d\ude00",-0.5e-3,[[1,"x"],[-0,"{}"]],1.50],)j"
      R"j(["18446744073709551615","","nan",[],null],[null,null,"-inf",[[127,"\/"]],-0]],)j"
      R"j("totals":[0,"",0,[],0],"rows":3,"statistics":{"elapsed":0.1,"rows_read":3}})j";
  // Ends with a server error text, so the edits reach that path as well as the header and the
  // rows.
  const std::string lines =
      "[\"id\",\"s\",\"a\"]\n[\"UInt64\",\"String\",\"Array(Int8)\"]\n[\"1\",\"a\\\"\\u00e9\",[1,-0]]\n"
      "[\"2\",\"\",[]]\nCode: 241. DB::Exception: Memory limit\n__exception__\n";
  // Gathers batches from all rounds without being checked; here only the way each read ends
  // matters.
  Collected got;
  const ChunkCallback callback = got.callback();
  BodyMutator mutator;
  for (int round = 0; round < 2000; ++round) {
    const std::string body = mutator.changed(compact);
    const std::string line_body = mutator.changed(lines);
    const std::size_t piece = mutator.piece();
    // A cap of 4 sends the longer values down the path of refusal, which must also end in
    // QUERY_001.
    for (std::uint64_t cap : {std::uint64_t{4}, kNoCap}) {
      EXPECT_TRUE(reads_or_refuses([&] { decode_in_pieces(body, piece, cap); })) << body;
      EXPECT_TRUE(reads_or_refuses([&] { decode_json_compact(body, cap); })) << body;
      EXPECT_TRUE(reads_or_refuses([&] {
        ClickHouseStreamReader reader(1, callback, cap);
        for (std::size_t i = 0; i < line_body.size(); i += piece)
          reader.feed(std::string_view(line_body).substr(i, piece));
        reader.finish();
      })) << line_body;
    }
  }
}

TEST(ClickHouseStreamReader, BatchesGrowWhateverTheChunking) {
  const std::string body = kHeader + rows_text(0, 1200);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size()}) {
    Collected got;
    const ChunkCallback callback = got.callback();
    ClickHouseStreamReader reader(1000, callback);
    for (std::size_t i = 0; i < body.size(); i += piece) reader.feed(std::string_view(body).substr(i, piece));
    reader.finish();
    // The batches grow from 25 to 100 and then to the chunk size of 1000. They take 1125 of the
    // 1200 rows, and `finish` delivers the other 75. The batches therefore start at rows 0, 25,
    // 125 and 1125.
    EXPECT_EQ(got.sizes, (std::vector<std::size_t>{25, 100, 1000, 75})) << piece;
    EXPECT_EQ(got.first_keys, (std::vector<std::string>{"0", "25", "125", "1125"})) << piece;
  }
}

TEST(ClickHouseStreamReader, EndsWithAnEmptyBatchOrAnEmptyResult) {
  struct Case {
    std::string body;
    std::size_t chunk_size;
    std::vector<std::size_t> sizes;
  };
  // 125 rows fill the first two batches exactly, so `finish` sends an empty one to mark the end. A
  // chunk size of 0 acts as 1. Even an empty body calls the callback once.
  const Case cases[] = {
      {kHeader + rows_text(0, 125), 1000, {25, 100, 0}},
      {kHeader + rows_text(0, 3), 0, {1, 1, 1, 0}},
      {kHeader, 10, {0}},
      {"", 10, {0}},
  };
  for (const Case& c : cases) {
    Collected got;
    const ChunkCallback callback = got.callback();
    ClickHouseStreamReader reader(c.chunk_size, callback);
    reader.feed(c.body);
    reader.finish();
    EXPECT_EQ(got.sizes, c.sizes) << c.body.size();
  }
}

TEST(ClickHouseStreamReader, ReportsTheServersErrorAfterEarlierBatches) {
  Collected got;
  const ChunkCallback callback = got.callback();
  ClickHouseStreamReader reader(1000, callback);
  // The error arrives as a plain line after the rows and is split between two feeds. The reader
  // has to hold it, since only `finish` may throw here.
  reader.feed(kHeader + rows_text(0, 30) + "Code: 241. DB::Exception: Memory limit");
  reader.feed(" (for query) exceeded\r\n__exception__\n");
  testing::expect_app_error([&] { reader.finish(); }, AppErrorKind::QUERY_001,
                            "ClickHouse error: Code: 241. DB::Exception: Memory limit (for query) exceeded");
  // 5 of the 30 rows were still waiting for a full batch when the error came, and they are not
  // delivered.
  EXPECT_EQ(got.sizes, std::vector<std::size_t>{25});

  ClickHouseStreamReader header_only(10, callback);
  // One header line alone is an error, whereas an empty body, as checked above, is an empty
  // result.
  header_only.feed("[\"n\"]\n");
  testing::expect_app_error([&] { header_only.finish(); }, AppErrorKind::QUERY_001,
                            "ClickHouse stream ended inside its header (column types missing)");
}

TEST(ClickHouseStreamReader, ACellPastTheValueCapIsRefused) {
  Collected got;
  const ChunkCallback callback = got.callback();
  // As in the whole-body reader, text counts without its quotes and nested values count as raw
  // text: ["1234","5"] is 12 bytes and is refused, while {"k":1} is 7 and passes.
  for (const auto& [line, refused] : {std::pair<std::string, bool>{"[1,\"12345678\"]\n", false},
                                      {"[1,\"123456789\"]\n", true},
                                      {"[1,[\"1234\",\"5\"]]\n", true},
                                      {"[1,{\"k\":1}]\n", false}}) {
    ClickHouseStreamReader reader(10, callback, 8);
    reader.feed(kHeader);
    bool threw = false;
    for (char c : line) {
      try {
        reader.feed(std::string_view(&c, 1));
      } catch (const AppError& error) {
        threw = true;
        EXPECT_EQ(error.message().rfind(
                      "ClickHouse reply holds a value larger than the connection's value cap (8", 0),
                  0u)
            << error.message();
        // A reader that has thrown is not fed again.
        break;
      }
    }
    EXPECT_EQ(threw, refused) << line;
  }
}

TEST(ClickHouseStreamReader, BoundsTheErrorText) {
  Collected got;
  const ChunkCallback callback = got.callback();
  ClickHouseStreamReader reader(10, callback);
  reader.feed(kHeader);
  try {
    // Each piece is 28 bytes, so the limit is passed long before the loop ends, and the error must
    // come from `feed` without waiting for `finish`.
    for (int i = 0; i < 1000; ++i) reader.feed("exception text that goes on ");
    FAIL() << "the error text was not bounded";
  } catch (const AppError& error) {
    // The prefix is not counted in the 2048 bytes of server text that are kept.
    EXPECT_EQ(error.message().size(), std::string("ClickHouse error: ").size() + 2048);
  }
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

TEST(ClickHouseDecode, UnhexTakesOnlyDigitPairs) {
  struct Case {
    std::string_view digits;
    std::optional<std::string> bytes;
  };
  // The row ending in a zero byte needs its length given, or the string would stop before that
  // byte. The refused rows have an odd length, a wrong character in either half of a pair, bytes
  // above ASCII or a blank.
  const Case cases[] = {
      {"", std::string()},
      {"726f772D31", std::string("row-1")},
      {"C328FF00", std::string("\xC3\x28\xFF\x00", 4)},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"41\xC3\xA9", std::nullopt},
      {"4 ", std::nullopt},
  };
  for (const Case& c : cases) {
    // Starts with other content so that a successful read must replace it, even when there are no
    // digits. After a refusal the content is not checked.
    std::string out = "kept";
    const bool read = unhex_cell(c.digits, out);
    EXPECT_EQ(read, c.bytes.has_value()) << c.digits;
    // Without this guard, a read that wrongly succeeded would go on to open an empty optional.
    if (c.bytes && read) {
      EXPECT_EQ(out, *c.bytes) << c.digits;
    }
  }
}

TEST(ClickHouseDecode, ReadsANumberAsAnIntegerOnlyWithoutFractionOrExponent) {
  using Kind = JsonNumberValue::Kind;
  struct Case {
    std::string_view text;
    Kind kind;
    double value;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value, and one more falls back to a
  // double, as does one below the smallest signed value. 1e5 is a double although it is whole,
  // because it is written with an exponent.
  const Case cases[] = {
      {"0", Kind::UInt, 0},         {"18446744073709551615", Kind::UInt, 18446744073709551615.0},
      {"-7", Kind::Int, -7},        {"18446744073709551616", Kind::Double, 18446744073709551616.0},
      {"1.25", Kind::Double, 1.25}, {"1e5", Kind::Double, 1e5},
      {"2E-1", Kind::Double, 0.2},  {"-9223372036854775809", Kind::Double, -9223372036854775809.0},
  };
  for (const Case& c : cases) {
    const JsonNumberValue number = read_json_number(c.text);
    EXPECT_EQ(number.kind, c.kind) << c.text;
    // The kind tells which member holds the number, so only that one is read. As doubles, the
    // largest unsigned value and the one after it are equal, so only the check of the kind tells
    // those two rows apart.
    const double value = number.kind == Kind::UInt  ? static_cast<double>(number.uint_value)
                         : number.kind == Kind::Int ? static_cast<double>(number.int_value)
                                                    : number.double_value;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace quillmere
