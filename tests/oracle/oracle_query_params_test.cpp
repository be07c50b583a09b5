#include "providers/database/oracle/oracle_query_params.h"

#include <gtest/gtest.h>

#include "support/expect_app_error.h"

using namespace quillmere;
using namespace std::chrono;
using quillmere::testing::expect_app_error;

namespace {

TEST(OracleQueryParams, EachKindBindsInItsForm) {
  ParamUuid uuid;
  for (std::size_t i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  const local_time<microseconds> wall =
      local_days{2024y / March / 5} + hours{14} + minutes{7} + microseconds{9120000};
  const struct {
    TypedParam param;
    OracleBindValue bound;
  } cases[] = {
      {TypedParam{}, OracleBindNull{}},
      {TypedParam{true}, OracleBindNumber{std::int64_t{1}}},
      {TypedParam{false}, OracleBindNumber{std::int64_t{0}}},
      {TypedParam{std::int32_t{-3}}, OracleBindNumber{std::int64_t{-3}}},
      {TypedParam{std::int64_t{1} << 60}, OracleBindNumber{std::int64_t{1} << 60}},
      {TypedParam{1.5f}, OracleBindNumber{1.5}},
      {TypedParam{std::string("ü")}, OracleBindText{"ü"}},
      {TypedParam{ParamBytes{{1, 2}}}, OracleBindRaw{{1, 2}}},
      {TypedParam{ParamDecimal{"12345678901234567890.5"}}, OracleBindText{"12345678901234567890.5"}},
      {TypedParam{ParamDate{2024y / March / 5}}, OracleBindDate{2024y / March / 5}},
      {TypedParam{ParamTime{hours{14} + minutes{7} + seconds{9} + milliseconds{120}}},
       OracleBindText{"14:07:09.120"}},
      {TypedParam{ParamDatetime{wall, minutes{-330}}},
       OracleBindTimestampTz{time_point_cast<nanoseconds>(wall), minutes{-330}}},
      {TypedParam{ParamDatetime{wall, std::nullopt}},
       OracleBindTimestampTz{time_point_cast<nanoseconds>(wall), {}}},
      {TypedParam{ParamInterval{14, 3, hours{4}}}, OracleBindText{"P1Y2M3DT4H"}},
      {TypedParam{uuid}, OracleBindText{"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf"}},
      {TypedParam{ParamJson{Json{{"a", {1, 2}}}}}, OracleBindText{"{\"a\":[1,2]}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oracle_bind_values({c.param}), OracleBindList{c.bound}) << static_cast<int>(c.param.kind());
  }
}

TEST(OracleQueryParams, InetAndArrayAreRefusedWholesale) {
  expect_app_error(
      [] {
        oracle_bind_values(
            {TypedParam{std::int32_t{1}}, TypedParam{ParamArray{{TypedParam{std::int32_t{2}}}}}});
      },
      AppErrorKind::RES_002, "Oracle does not support param kind Array");
  expect_app_error([] { oracle_bind_values({TypedParam{ParamInet{"10.0.0.1"}}}); }, AppErrorKind::RES_002,
                   "Oracle does not support param kind Inet");
}

}  // namespace
