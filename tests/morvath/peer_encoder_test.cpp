/*
 * Checks the scripted peer's token writers against literal bytes, and the client configuration's
 * address rule and defaults. The writers append to one Out buffer in call order, so each fixture
 * is the concatenation of the tokens written.
 */
#include <gtest/gtest.h>

#include "morvath/hex.h"
#include "morvath/net/config.h"
#include "peer/wire.h"

// The scripted peer's encoder against bytes assembled by hand from the protocol document, so that
// the client and the peer are not only consistent with each other.
TEST(TdsPeerEncoder, ResultSetMatchesTheFixture) {
  tdspeer::Out out;
  tdspeer::write_result_set(out, nlohmann::json::parse(R"json({
    "columns": [{"name": "a", "type": "int"}, {"name": "s", "type": "nvarchar(5)"}],
    "rows": [[1, "x"], [null, null]]})json"));
  tdspeer::write_done(out, 0xFD, 0x10, 2);
  // The nvarchar(5) limit is 0A00 because it counts bytes. In the second row the null int is a
  // zero length, while the null string is FFFF, since a zero length there would mean an empty
  // string.
  EXPECT_EQ(out.b, hex("81 0200"
                       "  00000000 0900 26 04 01 6100"
                       "  00000000 0900 E7 0A00 0904D00034 01 7300"
                       "D1 04 01000000 0200 7800"
                       "D1 00 FFFF"
                       "FD 1000 C100 0200000000000000"));
}

TEST(TdsPeerEncoder, ErrorAndEnvironmentChangesMatchTheFixture) {
  tdspeer::Out out;
  tdspeer::write_error(out, true, 18456, 14, "No");
  const std::vector<uint8_t> descriptor = hex("0102030405060708");
  tdspeer::write_env_change_bytes(out, 8, descriptor, {});
  tdspeer::write_env_change_text(out, 4, "512", "4096");
  // The error length 2000 covers the 32 bytes after it. Text changes count characters (03 for
  // "512") and byte changes count bytes (08); the new value comes before the old one.
  EXPECT_EQ(out.b, hex("AA 2000 18480000 01 0E 0200 4E006F00 07 740064007300700065006500720000 01000000"
                       "E3 0B00 08 08 0102030405060708 00"
                       "E3 1100 04 03 350031003200 04 3400300039003600"));
}

TEST(TdsClientConfig, AddressRule) {
  struct Case {
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::optional<std::string> instance;
    const char* address;
  };
  // An explicit port wins, even 0; without one, a named instance selects 1434 and no instance
  // selects 1433. A missing host or "." means localhost.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "localhost:1433"},
      {".", std::nullopt, std::nullopt, "localhost:1433"},
      {"db", std::nullopt, "SQLEXPRESS", "db:1434"},
      {"db", 1500, "SQLEXPRESS", "db:1500"},
      {"db", 0, std::nullopt, "db:0"},
  };
  for (const auto& c : cases) {
    morvath::TdsClientConfig config;
    config.host = c.host;
    config.port = c.port;
    config.instance_name = c.instance;
    EXPECT_EQ(config.address(), c.address);
  }
  morvath::TdsClientConfig defaults;
  EXPECT_EQ(defaults.encryption, morvath::TdsEncryptionLevel::Required);
  EXPECT_FALSE(defaults.trust_any_certificate);
  EXPECT_FALSE(defaults.trust_ca_file || defaults.database || defaults.authentication || defaults.host);
}
