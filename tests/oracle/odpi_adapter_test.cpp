// The ODPI-C adapter itself, in builds that carry it. No Oracle client library is installed
// here, so its load failure is the real path; values are read from dpiData built in the test.
#if __has_include(<dpi.h>)

#include <gtest/gtest.h>

#include <filesystem>

#include "providers/database/oracle/odpi_driver.h"
#include "providers/database/oracle/oracle_client_loading.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

std::string load_failure(const std::string& dir) {
  try {
    oracle_client_adapter()->create_context(dir, std::nullopt);
  } catch (const OracleDriverError& error) {
    return error.what();
  }
  ADD_FAILURE() << "a client loaded from " << dir;
  return {};
}

TEST(OdpiAdapter, AFolderWithoutAWorkingClientFailsWithDpi1047EveryTime) {
  TempDir dir;
  dir.write_file("libclntsh.so", "not a library");
  const std::string folder = fs::canonical(dir.path()).string();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string text = load_failure(folder);
    EXPECT_TRUE(text.starts_with("DPI Error: DPI-1047: Cannot locate a 64-bit Oracle Client library"))
        << text;
    EXPECT_NE(text.find(folder + "/libclntsh.so"), std::string::npos) << text;
    EXPECT_FALSE(oracle_client_adapter()->context_exists());
  }
  const std::string missing = load_failure((dir.path() / "no-such-folder").string());
  EXPECT_NE(missing.find("DPI-1047"), std::string::npos) << missing;
  EXPECT_NE(missing.find("no-such-folder"), std::string::npos) << missing;
}

// A library that loads but is no Oracle client fails with DPI-1072; a later attempt on a folder
// whose library does not load at all answers its own cause, not that text again.
TEST(OdpiAdapter, EachLoadAttemptReportsItsOwnCause) {
  TempDir not_a_client;
  fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", not_a_client.path() / "libclntsh.so");
  const std::string unsupported = load_failure(fs::canonical(not_a_client.path()).string());
  EXPECT_NE(unsupported.find("DPI-1072"), std::string::npos) << unsupported;

  TempDir broken;
  broken.write_file("libclntsh.so", "not a library");
  const std::string folder = fs::canonical(broken.path()).string();
  const std::string own = load_failure(folder);
  EXPECT_TRUE(own.starts_with("DPI Error: DPI-1047: Cannot locate a 64-bit Oracle Client library")) << own;
  EXPECT_NE(own.find(folder + "/libclntsh.so"), std::string::npos) << own;
  EXPECT_EQ(own.find("DPI-1072"), std::string::npos) << own;
  // The first folder again: its own cause too.
  EXPECT_NE(load_failure(fs::canonical(not_a_client.path()).string()).find("DPI-1072"), std::string::npos);
}

TEST(OdpiAdapter, TheLoadFailureReachesTheConnectAsTheExplainedMessage) {
  TempDir dir;
  dir.write_file("oracle-instantclient-23/libclntsh.so", "");
  const std::string folder = fs::canonical(dir.path() / "oracle-instantclient-23").string();
  OracleClientRuntime runtime;
  runtime.driver = oracle_client_adapter();
  OracleClientSettings settings;
  settings.client_dir = folder;
  settings.client_major = 23;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      prepare_oracle_client(runtime, settings);
      ADD_FAILURE() << "loaded";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::CONN_001)) << error.code();
      EXPECT_TRUE(error.message().starts_with("Couldn't load the Oracle Client library (DPI Error: DPI-1047"))
          << error.message();
      EXPECT_NE(error.message().find(folder), std::string::npos) << error.message();
      EXPECT_TRUE(error.detail("oracle_error").has_value());
    }
  }
  EXPECT_FALSE(runtime.loaded_dir.has_value());
}

TEST(OdpiAdapter, ErrorTextsAndColumnTypes) {
  dpiErrorInfo info{};
  const std::string dpi = "DPI-1010: not connected";
  info.message = dpi.c_str();
  info.messageLength = static_cast<std::uint32_t>(dpi.size());
  EXPECT_EQ(odpi_display_text(info), "DPI Error: DPI-1010: not connected");
  const std::string ora = "ORA-00942: table or view does not exist";
  info.message = ora.c_str();
  info.messageLength = static_cast<std::uint32_t>(ora.size());
  EXPECT_EQ(odpi_display_text(info), "OCI Error: ORA-00942: table or view does not exist");

  struct Case {
    dpiOracleTypeNum oracle;
    std::int16_t precision;
    std::int8_t scale;
    OracleType type;
  };
  const std::vector<Case> cases = {
      {DPI_ORACLE_TYPE_NUMBER, 10, 0, OracleType::Number},
      {DPI_ORACLE_TYPE_NUMBER, 0, -127, OracleType::Number},
      {DPI_ORACLE_TYPE_NUMBER, 126, -127, OracleType::Float},
      {DPI_ORACLE_TYPE_VARCHAR, 0, 0, OracleType::Varchar2},
      {DPI_ORACLE_TYPE_UROWID, 0, 0, OracleType::Rowid},
      {DPI_ORACLE_TYPE_LONG_NVARCHAR, 0, 0, OracleType::Long},
      {DPI_ORACLE_TYPE_JSON, 0, 0, OracleType::Json},
      {DPI_ORACLE_TYPE_XMLTYPE, 0, 0, OracleType::XmlType},
      {DPI_ORACLE_TYPE_VECTOR, 0, 0, OracleType::Object},
      {DPI_ORACLE_TYPE_NATIVE_UINT, 0, 0, OracleType::NativeUint},
  };
  for (const auto& c : cases) {
    dpiDataTypeInfo type{};
    type.oracleTypeNum = c.oracle;
    type.precision = c.precision;
    type.scale = c.scale;
    EXPECT_EQ(odpi_column_type(type).type, c.type) << c.oracle;
  }
}

TEST(OdpiAdapter, ValuesOfEachNativeType) {
  std::string text = "héllo";
  std::string raw_bytes("\x01\x02\x03", 3);
  std::vector<std::pair<std::pair<OracleType, dpiNativeTypeNum>, std::pair<dpiData, OracleValueData>>> cases;
  const auto add = [&](OracleType type, dpiNativeTypeNum native, dpiData data, OracleValueData expected) {
    cases.push_back({{type, native}, {data, std::move(expected)}});
  };
  dpiData d{};
  dpiData_setBytes(&d, text.data(), static_cast<std::uint32_t>(text.size()));
  add(OracleType::Nvarchar2, DPI_NATIVE_TYPE_BYTES, d, std::string("héllo"));
  dpiData_setBytes(&d, raw_bytes.data(), 3);
  add(OracleType::Raw, DPI_NATIVE_TYPE_BYTES, d, std::vector<std::uint8_t>{1, 2, 3});
  std::string number = "-12.5";
  dpiData_setBytes(&d, number.data(), static_cast<std::uint32_t>(number.size()));
  add(OracleType::Number, DPI_NATIVE_TYPE_BYTES, d, std::string("-12.5"));
  dpiData_setDouble(&d, 1.5);
  add(OracleType::BinaryDouble, DPI_NATIVE_TYPE_DOUBLE, d, 1.5);
  dpiData_setFloat(&d, 0.25f);
  add(OracleType::BinaryFloat, DPI_NATIVE_TYPE_FLOAT, d, 0.25);
  dpiData_setInt64(&d, -42);
  add(OracleType::NativeInt, DPI_NATIVE_TYPE_INT64, d, std::int64_t{-42});
  dpiData_setUint64(&d, 18446744073709551615ull);
  add(OracleType::NativeUint, DPI_NATIVE_TYPE_UINT64, d, std::uint64_t{18446744073709551615ull});
  dpiData_setBool(&d, 1);
  add(OracleType::Boolean, DPI_NATIVE_TYPE_BOOLEAN, d, true);
  dpiData_setTimestamp(&d, 2024, 3, 5, 14, 7, 9, 120000000, -5, -30);
  add(OracleType::TimestampTz, DPI_NATIVE_TYPE_TIMESTAMP, d,
      OracleTimestamp{2024, 3, 5, 14, 7, 9, 120000000, -5, -30});
  dpiData_setIntervalDS(&d, 1, 2, 3, 4, 500000000);
  add(OracleType::IntervalDs, DPI_NATIVE_TYPE_INTERVAL_DS, d, OracleIntervalDs{1, 2, 3, 4, 500000000});
  dpiData_setIntervalYM(&d, -2, -3);
  add(OracleType::IntervalYm, DPI_NATIVE_TYPE_INTERVAL_YM, d, OracleIntervalYm{-2, -3});
  dpiData opaque{};
  add(OracleType::RefCursor, DPI_NATIVE_TYPE_STMT, opaque, OracleOpaque{});
  add(OracleType::Object, DPI_NATIVE_TYPE_OBJECT, opaque, OracleOpaque{});
  // A type the adapter does not list (VECTOR) is defined in the client's own form and never read.
  add(OracleType::Object, DPI_NATIVE_TYPE_VECTOR, opaque, OracleOpaque{});
  dpiData null{};
  null.isNull = 1;
  add(OracleType::Varchar2, DPI_NATIVE_TYPE_BYTES, null, OracleNull{});

  for (auto& [kind, value] : cases) {
    OracleColumnType type;
    type.type = kind.first;
    EXPECT_EQ(odpi_value(type, kind.second, value.first, nullptr).data(), value.second)
        << static_cast<int>(kind.first);
  }
}

}  // namespace
}  // namespace quillmere::testing

#endif
