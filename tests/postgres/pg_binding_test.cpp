// Parameter binding: plain and descriptor-guided, with its messages; NULLs on the local server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "domain/database/column_descriptor.h"
#include "domain/database/query_result.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "providers/database/postgres/pg_bind.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"

namespace quillmere {
namespace {

using namespace std::chrono;
using testing::expect_app_error;

// Fills in only the type details. The result points to const, so tests that need enum labels or a
// domain base copy it first.
std::shared_ptr<const ColumnDescriptor> described(std::uint32_t oid,
                                                  TypeStructure type_class = TypeStructure::Base,
                                                  std::string name = "t") {
  auto descriptor = std::make_shared<ColumnDescriptor>();
  descriptor->pg_type = PgTypeDetails{};
  descriptor->pg_type->type_oid = oid;
  descriptor->pg_type->type_class = type_class;
  descriptor->pg_type->catalogue_type_name = std::move(name);
  return descriptor;
}

// Goes through bind_all with one parameter and one descriptor, so the counts agree. A null
// descriptor means plain binding. The entry is returned by value because the bound list is a
// temporary.
PgParam bind_one(TypedParam param, std::shared_ptr<const ColumnDescriptor> descriptor) {
  return bind_all({std::move(param)}, {std::move(descriptor)}).at(0);
}

TypedParam text(const char* value) { return TypedParam{std::string(value)}; }

ParamArray array_of(std::vector<TypedParam> items) { return ParamArray{std::move(items)}; }

// With no descriptor, the kind held by the parameter alone decides the OID. OID 0 leaves the type
// to the server, which lets a plain string serve a column of another type.
TEST(PgBinding, PlainBindingByVariant) {
  // A NULL is an absent value, not an empty string. Floats go out in their shortest form, so 0.1f
  // gives 0.1, and a decimal keeps its spelling, so -1.25e3 is not expanded.
  const struct {
    TypedParam param;
    std::uint32_t oid;
    std::optional<std::string> value;
  } cases[] = {
      {TypedParam{}, 0, std::nullopt},
      {TypedParam{true}, 16, "t"},
      {TypedParam{std::int32_t{-5}}, 23, "-5"},
      {TypedParam{std::int64_t{5000000000}}, 20, "5000000000"},
      {TypedParam{0.1f}, 700, "0.1"},
      {TypedParam{2.5}, 701, "2.5"},
      {text("x"), 0, "x"},
      {TypedParam{ParamDecimal{"-1.25e3"}}, 1700, "-1.25e3"},
      {TypedParam{ParamJson{Json::parse(R"({"a":1})")}}, 3802, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    const PgParam bound = pg_bind_typed_param(c.param);
    EXPECT_EQ(bound.type_oid, c.oid) << c.oid;
    EXPECT_EQ(bound.value, c.value) << c.oid;
  }
  expect_app_error([] { pg_bind_typed_param(TypedParam{ParamDecimal{"1.2.3"}}); }, AppErrorKind::VALID_001,
                   "Invalid decimal value (byte length: 5): invalid digit found in string");
  for (const TypedParam& unsupported :
       {TypedParam{ParamDate{year{2024} / 1 / 1}}, TypedParam{ParamTime{}}, TypedParam{ParamInterval{}},
        TypedParam{ParamInet{"::1"}}, TypedParam{ParamEjson{}}, TypedParam{ParamDatetime{}},
        TypedParam{array_of({})}}) {
    try {
      pg_bind_typed_param(unsupported);
      ADD_FAILURE() << "bound";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::RES_002));
      EXPECT_EQ(error.message().rfind("Postgres does not support param kind ", 0), 0u);
    }
  }
}

// The two lists are matched by position, so a parameter without a descriptor still needs a null
// entry. Unequal lengths are refused even when the descriptors are all null.
TEST(PgBinding, DescriptorCountMustMatch) {
  expect_app_error(
      [] {
        bind_all({TypedParam{1}, TypedParam{2}}, {nullptr, nullptr, nullptr});
      },
      AppErrorKind::SYS_009, "pg bind_all: 2 params vs 3 descriptors");
  const PgBoundParams plain = bind_all({TypedParam{1}, text("a")}, {nullptr, nullptr});
  EXPECT_EQ(plain.at(0).type_oid, 23u);
  EXPECT_EQ(plain.at(1).type_oid, 0u);
}

// A string for one of these columns is parsed and written out again in one fixed form, under the
// column's OID. Missing seconds become 00 and fractions are written with six digits.
TEST(PgBinding, TextForDateTimeAndTimestampColumns) {
  // Zoned values are shifted to UTC, and one without an offset is taken as UTC already. 0001-01-01
  // 00:30 at +01:00 is 23:30 the day before, and as year 1 BC comes directly before year 1, it is
  // written 0001-12-31 BC. An offset may have seconds: 23:00:00 at -01:00:30 becomes 00:00:30 the
  // next day.
  const struct {
    std::uint32_t oid;
    const char* input;
    const char* sent;
  } cases[] = {
      {1082, "2024-02-29", "2024-02-29"},
      {1082, " 2024-02-29 ", "2024-02-29"},
      {1083, "07:05", "07:05:00.000000"},
      {1083, "07:05:09.123", "07:05:09.123000"},
      {1114, "2024-01-31T10:00", "2024-01-31 10:00:00.000000"},
      {1114, "2024-03-05 13:45:07.9", "2024-03-05 13:45:07.900000"},
      {1184, "2024-01-31T10:00:00+02:00", "2024-01-31 08:00:00.000000+00"},
      {1184, "2024-01-31 10:00:00", "2024-01-31 10:00:00.000000+00"},
      {1184, "2024-03-05 11:45:07.123+00:00", "2024-03-05 11:45:07.123000+00"},
      // Every value the server holds, in the forms it shows them.
      {1082, "40000-01-01", "40000-01-01"},
      {1082, "5874897-12-31", "5874897-12-31"},
      {1082, "0044-03-15 BC", "0044-03-15 BC"},
      {1082, "infinity", "infinity"},
      {1082, " -Infinity ", "-infinity"},
      {1083, "24:00:00", "24:00:00.000000"},
      {1114, "294276-12-31 23:59:59", "294276-12-31 23:59:59.000000"},
      {1114, "4713-01-01 00:00:00 BC", "4713-01-01 00:00:00.000000 BC"},
      {1114, "-infinity", "-infinity"},
      {1184, "294276-12-31 23:59:59+00", "294276-12-31 23:59:59.000000+00"},
      {1184, "0001-01-01 00:30:00+01:00", "0001-12-31 23:30:00.000000+00 BC"},
      {1184, "2024-02-29 23:00:00-01:00:30", "2024-03-01 00:00:30.000000+00"},
      {1184, "infinity", "infinity"},
      // Fractions keep their first six digits; short years and fields are zero-filled.
      {1083, "07:05:09.123456789", "07:05:09.123456"},
      {1114, "0999-01-02 03:04:05.000001", "0999-01-02 03:04:05.000001"},
      {1184, "0009-10-02T03:04:05.05Z", "0009-10-02 03:04:05.050000+00"},
  };
  for (const auto& c : cases) {
    const PgParam bound = bind_one(text(c.input), described(c.oid));
    EXPECT_EQ(bound.type_oid, c.oid) << c.input;
    EXPECT_EQ(bound.value, c.sent) << c.input;
  }
  const auto date_error =
      expect_app_error([] { bind_one(text("2024-02-30"), described(1082)); }, AppErrorKind::VALID_001,
                       "Invalid date value (byte length: 10): input is out of range");
  expect_app_error([] { bind_one(text("7pm"), described(1083)); }, AppErrorKind::VALID_001,
                   "Invalid time value (byte length: 3): expected `HH:MM[:SS]`");
  // There is no year 0, and a day ends at 24:00:00.
  expect_app_error([] { bind_one(text("0000-01-01"), described(1082)); }, AppErrorKind::VALID_001,
                   "Invalid date value (byte length: 10): input is out of range");
  expect_app_error([] { bind_one(text("24:00:01"), described(1083)); }, AppErrorKind::VALID_001,
                   "Invalid time value (byte length: 8): expected `HH:MM[:SS]`");
  // Ten fraction digits are refused, whereas nine are accepted above and cut to six.
  expect_app_error([] { bind_one(text("07:05:09.1234567890"), described(1083)); }, AppErrorKind::VALID_001,
                   "Invalid time value (byte length: 19): expected `HH:MM[:SS]`");
  // Seconds may be left out after a T, as 2024-01-31T10:00 shows above, but not after a space.
  expect_app_error([] { bind_one(text("2024-01-31 10:00"), described(1114)); }, AppErrorKind::VALID_001,
                   "Invalid timestamp value (byte length: 16): expected `YYYY-MM-DD HH:MM:SS` or "
                   "`YYYY-MM-DDTHH:MM[:SS]`");
}

// Date and timestamp columns have no zone and take the local clock reading, so the date stays 31
// January. The zoned column takes the instant, 23:30 plus five hours.
TEST(PgBinding, DatetimeFollowsTheColumn) {
  // 2024-01-31 23:30 at -05:00, which is 04:30 UTC the next day.
  const ParamDatetime value{local_days(year{2024} / 1 / 31) + hours(23) + minutes(30), minutes(-300)};
  EXPECT_EQ(bind_one(TypedParam{value}, described(1082)).value, "2024-01-31");
  EXPECT_EQ(bind_one(TypedParam{value}, described(1114)).value, "2024-01-31 23:30:00.000000");
  EXPECT_EQ(bind_one(TypedParam{value}, described(1184)).value, "2024-02-01 04:30:00.000000+00");
  expect_app_error([&] { bind_one(TypedParam{value}, described(25)); }, AppErrorKind::RES_002,
                   "Postgres does not support param kind Datetime");
}

// Text for this column is decoded from Base64 and sent as raw bytes, with the binary flag set.
// AP8Q holds the bits 000000 001111 111100 010000, which regroup to the bytes 00 ff 10.
TEST(PgBinding, ByteaTakesTheShownBase64) {
  const PgParam bound = bind_one(text("AP8Q"), described(17));
  EXPECT_EQ(bound.type_oid, 17u);
  EXPECT_TRUE(bound.binary);
  // The length is given because the literal starts with a zero byte and would otherwise make an
  // empty string.
  EXPECT_EQ(bound.value, std::string("\x00\xff\x10", 3));
  expect_app_error([] { bind_one(text("\\x00ff"), described(17)); }, AppErrorKind::VALID_001,
                   "Invalid bytea value (byte length: 6): expected Base64 text (A-Z, a-z, 0-9, \"+\", \"/\", "
                   "\"=\" padding): Invalid input length 6");
}

TEST(PgBinding, NumbersForNumericColumnsAreDecimalText) {
  // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would change its last digit. The exponent in 1e+21 can stay because numeric input accepts it.
  const struct {
    TypedParam param;
    const char* sent;
  } cases[] = {
      {TypedParam{3.141592653589793}, "3.141592653589793"},
      {TypedParam{1e21}, "1e+21"},
      {TypedParam{std::int64_t{-9007199254740993}}, "-9007199254740993"},
  };
  for (const auto& c : cases) {
    const PgParam bound = bind_one(c.param, described(1700));
    EXPECT_EQ(bound.type_oid, 1700u) << c.sent;
    EXPECT_EQ(bound.value, c.sent);
  }
}

// Text holding a JSON array becomes an array literal. Elements are put in quotes, so a comma
// inside one does not split it, and a JSON null becomes an unquoted NULL.
TEST(PgBinding, ShownArraysBindAsTheColumnsArrays) {
  EXPECT_EQ(bind_one(text("[1, null, 3]"), described(1007)).value, R"({"1",NULL,"3"})");
  EXPECT_EQ(bind_one(text(R"(["a,b", null])"), described(1009)).value, R"({"a,b",NULL})");
  EXPECT_EQ(bind_one(text(R"(["1.5000", 2])"), described(1231)).value, R"({"1.5000","2"})");
  EXPECT_EQ(bind_one(text(R"([{"a": 1}])"), described(3807)).value, R"({"{\"a\":1}"})");
  // The server's own forms are the server's to read.
  const PgParam literal = bind_one(text("[0:1]={1,2}"), described(1007));
  // The text begins with a bracket but is no JSON array, so it passes through unchanged with OID
  // 0, and the server reads the bounds itself.
  EXPECT_EQ(literal.type_oid, 0u);
  EXPECT_EQ(literal.value, "[0:1]={1,2}");
  // Nested arrays are the inner dimensions, except in arrays of documents.
  EXPECT_EQ(bind_one(text("[[1], [2]]"), described(1007)).value, R"({{"1"},{"2"}})");
  EXPECT_EQ(bind_one(text("[[1], [2]]"), described(3807)).value, R"({"[1]","[2]"})");
  expect_app_error([] { bind_one(text(R"(["x"])"), described(2951)); }, AppErrorKind::VALID_001,
                   "array element [0]: Invalid uuid value (byte length: 1): expected a UUID");
}

// A varchar column gets the UUID as hyphenated text declared as 25, the text type. Column type
// 1042 is not treated this way and keeps the UUID's own OID, 2950.
TEST(PgBinding, UuidAsTextForTextColumns) {
  ParamUuid uuid;
  for (std::size_t i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  const PgParam for_varchar = bind_one(TypedParam{uuid}, described(1043));
  EXPECT_EQ(for_varchar.type_oid, 25u);
  EXPECT_EQ(for_varchar.value, "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
  EXPECT_EQ(bind_one(TypedParam{uuid}, described(1042)).type_oid, 2950u);
}

// A label must match the descriptor's list exactly, and case counts: A is refused although a is
// listed. The message shows at most ten labels and counts the rest, so twelve labels end in "2
// more".
TEST(PgBinding, EnumLabelsAreChecked) {
  // Copied because the helper returns a const descriptor. The lambdas below hold this pointer by
  // reference, so later edits of the label list reach the binds that follow them.
  auto mood = std::make_shared<ColumnDescriptor>(*described(91234, TypeStructure::Enum, "mood"));
  mood->pg_type->enum_labels =
      std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  expect_app_error([&] { bind_one(text("z"), mood); }, AppErrorKind::VALID_001,
                   "Invalid value 'z' for enum 'mood'. Valid: [a, b, c, d, e, f, g, h, i, j, … (2 "
                   "more)]");
  expect_app_error([&] { bind_one(text("A"), mood); }, AppErrorKind::VALID_001,
                   "Invalid value 'A' for enum 'mood'. Valid: [a, b, c, d, e, f, g, h, i, j, … (2 "
                   "more)]");
  const PgParam bound = bind_one(text("c"), mood);
  EXPECT_EQ(bound.type_oid, 91234u);
  EXPECT_EQ(bound.value, "c");
  mood->pg_type->enum_labels->resize(10);
  expect_app_error([&] { bind_one(text("z"), mood); }, AppErrorKind::VALID_001,
                   "Invalid value 'z' for enum 'mood'. Valid: [a, b, c, d, e, f, g, h, i, j]");
  // An empty label list accepts nothing; it does not switch the check off.
  mood->pg_type->enum_labels->clear();
  expect_app_error([&] { bind_one(text("a"), mood); }, AppErrorKind::VALID_001,
                   "Invalid value 'a' for enum 'mood'. Valid: []");
  // The list is still empty here, yet the error is about the kind, so the kind is checked before
  // the labels.
  expect_app_error([&] { bind_one(TypedParam{1}, mood); }, AppErrorKind::VALID_001,
                   "Enum column 'mood' expects a string value; got kind Int32");
  expect_app_error([] { bind_one(text("x"), described(2249, TypeStructure::Pseudo, "record")); },
                   AppErrorKind::VALID_001,
                   "Postgres does not accept bind for pseudo type 'record' (structure: Pseudo)");
}

// A NULL still carries a type when the column is known. A domain is declared by its base type,
// 2950 here, not by its own OID.
TEST(PgBinding, NullIsDeclaredByTheColumnsType) {
  EXPECT_EQ(bind_one(TypedParam{}, described(1082)).type_oid, 1082u);
  EXPECT_EQ(bind_one(TypedParam{}, described(91234, TypeStructure::Enum)).type_oid, 91234u);
  auto domain = std::make_shared<ColumnDescriptor>(*described(91235, TypeStructure::Domain));
  domain->pg_type->domain_base_oid = 2950;
  EXPECT_EQ(bind_one(TypedParam{}, domain).type_oid, 2950u);
  EXPECT_EQ(bind_one(TypedParam{}, nullptr).type_oid, 0u);
  EXPECT_FALSE(bind_one(TypedParam{}, described(1082)).value);
}

TEST(PgBinding, ArraysTakeTheColumnsElementType) {
  const PgParam ints = bind_one(
      TypedParam{array_of({TypedParam{1}, TypedParam{}, TypedParam{std::int64_t{3}}})}, described(1007));
  EXPECT_EQ(ints.type_oid, 1007u);
  EXPECT_EQ(ints.value, R"({"1",NULL,"3"})");
  // The string NULL is quoted and so stays a string, unlike the unquoted NULL of a missing
  // element. An array for column type 1015 is declared as 1009, the text array.
  const PgParam texts = bind_one(TypedParam{array_of({text("a\"b\\c"), text("NULL")})}, described(1015));
  EXPECT_EQ(texts.type_oid, 1009u);
  EXPECT_EQ(texts.value, R"({"a\"b\\c","NULL"})");
  EXPECT_EQ(bind_one(TypedParam{array_of({TypedParam{std::int64_t{5000000000}}})}, described(1016)).value,
            R"({"5000000000"})");
  // 5000000000 fits the int8 array above but exceeds 2147483647, the int4 maximum. The byte length
  // is 0 although the element is not empty, as it was a number and not text.
  expect_app_error(
      [] { bind_one(TypedParam{array_of({TypedParam{std::int64_t{5000000000}}})}, described(1007)); },
      AppErrorKind::VALID_001,
      "array element [0]: Invalid int4 value (byte length: 0): number too large to fit in target type");
  expect_app_error(
      [] { bind_one(TypedParam{array_of({TypedParam{std::int32_t{-40000}}})}, described(1005)); },
      AppErrorKind::VALID_001,
      "array element [0]: Invalid int2 value (byte length: 0): number too small to fit "
      "in target type");
  // 1e39 is a valid double but above the largest float, about 3.4e38, so it is refused and not
  // turned into infinity.
  expect_app_error([] { bind_one(TypedParam{array_of({TypedParam{1e39}})}, described(1021)); },
                   AppErrorKind::VALID_001,
                   "array element [0]: Invalid real value (byte length: 0): "
                   "1000000000000000000000000000000000000000 is out of range for real (f32)");
  expect_app_error(
      [] {
        bind_one(TypedParam{array_of({TypedParam{1}, TypedParam{2}, text("x")})}, described(1007));
      },
      AppErrorKind::RES_002, "array element [2]: Postgres does not support param kind String");
  expect_app_error([] { bind_one(TypedParam{array_of({TypedParam{1}})}, described(23)); },
                   AppErrorKind::RES_002, "Postgres does not support param kind Array");
}

// The tests on this fixture use a provider connected to a server; the ones above look at the bound
// values alone.
class PgBindingOnServer : public testing::PgProviderTest {};

TEST_F(PgBindingOnServer, ExtremeDatesReadAsTheServerShowsThem) {
  const struct {
    std::uint32_t oid;
    const char* shown;
  } cases[] = {
      {1082, "5874897-12-31"},
      {1082, "4714-11-24 BC"},
      {1082, "-infinity"},
      {1114, "294276-12-31 23:59:59"},
      {1114, "0044-03-15 12:00:00 BC"},
      {1184, "294276-12-31 23:59:59+00"},
      {1184, "0044-03-15 12:00:00+00 BC"},
  };
  for (const auto& c : cases) {
    // Declaring $1 by the column's type makes the server parse the value and print it again. Left
    // untyped, $1::text would be taken as text and return the string unread. The +00 cases need a
    // session in UTC.
    const QueryResult read =
        provider_->execute_read_with_param_types("SELECT $1::text", {text(c.shown)}, {described(c.oid)});
    EXPECT_EQ(read.rows.cell_json(0, 0), c.shown) << c.oid;
  }
}

TEST_F(PgBindingOnServer, NullsAndTextReachDateAndUuidColumns) {
  provider_->execute_write("CREATE TABLE b (d date, u uuid, ts timestamptz, tt timetz, n int4[])", {});
  // Without descriptors a NULL is left for the server to type.
  EXPECT_EQ(provider_->execute_write("INSERT INTO b (d, u) VALUES ($1, $2)", {TypedParam{}, TypedParam{}}),
            1u);
  EXPECT_EQ(provider_->execute_write_with_param_types(
                "INSERT INTO b (d, u, ts, tt, n) VALUES ($1, $2, $3, $4, $5)",
                {TypedParam{}, TypedParam{}, text("2024-03-05 11:45:07.123+00:00"), text("13:45:07+02:00"),
                 TypedParam{array_of({TypedParam{1}, TypedParam{}})}},
                {described(1082), described(2950), described(1184), described(1266), described(1007)}),
            1u);
  // Ascending order puts NULLs last by default. NULLS FIRST brings the row without a ts to the
  // front, so index 1 is the fully typed insert.
  const QueryResult rows =
      provider_->execute_read("SELECT d, u, ts, tt, n FROM b ORDER BY ts NULLS FIRST", {});
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(testing::row_json(rows.rows, 1),
            Json::parse(R"([null,null,"2024-03-05 11:45:07.123+00:00","13:45:07+02:00",[1,null]])"));
  // A shown value, bound back through its column, finds its row.
  EXPECT_EQ(provider_
                ->execute_read_with_param_types("SELECT 1 FROM b WHERE ts = $1",
                                                {text("2024-03-05 11:45:07.123+00:00")}, {described(1184)})
                .rows.size(),
            1u);
}

}  // namespace
}  // namespace quillmere
