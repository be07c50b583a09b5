/*
 * Checks how records are read from JSON, using the sample types: from an object by key or from an
 * array by position, with the exact message for each refusal. Successful reads are checked field
 * by field; the failing ones go through read_error, which turns the exception into text that can
 * be compared.
 */
#include "support/json/record_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support_json/sample_record.h"

namespace quillmere {
namespace {

using test::Endpoint;
using test::Mode;
using test::Sample;
using test::Single;

// T has to be named at the call, since only the text is passed. Text that is not JSON at all fails
// in Json::parse with another exception type, which is not caught here.
template <typename T>
std::string read_error(const char* text) {
  try {
    (void)read_json<T>(Json::parse(text));
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(RecordReader, ReadsTheObjectForm) {
  const Sample s = read_json<Sample>(Json::parse(
      R"({"mode":"on","label":"x","port":80,"endpoint":{"host":"h","port":22},"options":{"k":[1]},"hasSecret":true})"));
  EXPECT_EQ(s.mode, Mode::On);
  EXPECT_EQ(s.label, "x");
  EXPECT_EQ(s.port, 80);
  ASSERT_TRUE(s.endpoint.has_value());
  EXPECT_EQ(s.endpoint->host, "h");
  EXPECT_EQ(s.endpoint->port, 22);
  EXPECT_EQ(s.options->dump(), R"({"k":[1]})");
  EXPECT_TRUE(s.has_secret);
  EXPECT_FALSE(s.needs_reentry);
}

TEST(RecordReader, LeavesMissingOptionalsAbsentAndSkipsUnknownKeys) {
  // Keys are case-sensitive, so "Mode" is skipped as unknown and its number is never checked
  // against the enum. The enum itself may also be written as a map from the variant's name to
  // null, and a null optional reads the same as a missing one.
  const Sample s = read_json<Sample>(
      Json::parse(R"({"Mode":1,"x":{"deep":[{}]},"mode":{"off":null},"port":null,"endpoint":null,"y":[]})"));
  EXPECT_EQ(s.mode, Mode::Off);
  EXPECT_FALSE(s.label || s.port || s.endpoint || s.options);
  EXPECT_FALSE(s.has_secret);
}

TEST(RecordReader, ReadsTheArrayForm) {
  // Positions follow the field order: mode, label, port, endpoint, options, hasSecret,
  // needsReentry. The nested endpoint may use the array form too, so ["h",1] gives host "h" and
  // port 1.
  const Sample full = read_json<Sample>(Json::parse(R"(["on","x",8080,["h",1],null,true,true])"));
  EXPECT_EQ(full.mode, Mode::On);
  EXPECT_EQ(full.port, 8080);
  EXPECT_EQ(full.endpoint->host, "h");
  EXPECT_TRUE(full.has_secret && full.needs_reentry);
  // Trailing defaulted fields may be left off; optional ones may not.
  const Sample shortest = read_json<Sample>(Json::parse(R"(["off",null,null,null,null])"));
  EXPECT_FALSE(shortest.label || shortest.has_secret || shortest.needs_reentry);
}

TEST(RecordReader, RefusesMisshapenRecords) {
  // The array lengths show the limits: five elements are enough for Sample, yet a list of four is
  // told that seven are expected, and eight is refused as too many. Endpoint has no defaulted
  // field, so ["h"] is already too short. For numbers, 70000 is past the u16 maximum of 65535.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"label":"x"})", "missing field `mode`"},
      {R"({"mode":"on","endpoint":{}})", "missing field `host`"},
      {R"({"mode":"on","endpoint":{"port":1}})", "missing field `host`"},
      {R"({"mode":"on","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"mode":"on","port":"80"})", "invalid type: string \"80\", expected u16"},
      {R"({"mode":"on","hasSecret":null})", "invalid type: null, expected a boolean"},
      {R"({"mode":null})", "invalid type: null, expected string or map"},
      {R"({"mode":"On"})", "unknown variant `On`, expected `off` or `on`"},
      {R"({"mode":"on","endpoint":5})", "invalid type: integer `5`, expected struct Endpoint"},
      {R"("on")", "invalid type: string \"on\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"([])", "invalid length 0, expected struct Sample with 7 elements"},
      {R"(["on",null,null,null])", "invalid length 4, expected struct Sample with 7 elements"},
      {R"(["on",null,null,null,null,false,false,1])", "invalid length 8, expected fewer elements in array"},
      {R"(["on","x",null,["h"],null])", "invalid length 1, expected struct Endpoint with 2 elements"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error<Sample>(text), message) << text;
  // With one field the message says "element", not "elements".
  EXPECT_EQ(read_error<Single>("[]"), "invalid length 0, expected struct Single with 1 element");
}

TEST(RecordReader, NamesTheFirstMissingFieldInFieldOrder) {
  EXPECT_EQ(read_error<Endpoint>("{}"), "missing field `host`");
  EXPECT_EQ(read_error<Endpoint>(R"({"host":"h"})"), "missing field `port`");
}

TEST(RecordReader, ReportsTheFirstFaultInMemberOrder) {
  // Both members are wrong, and port is reported because it comes first in the text, although mode
  // is the first field of the record. The parsed object must keep its members in written order for
  // this to hold.
  EXPECT_EQ(read_error<Sample>(R"({"port":-1,"mode":5})"), "invalid value: integer `-1`, expected u16");
}

}  // namespace
}  // namespace quillmere
